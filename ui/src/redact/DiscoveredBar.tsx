// Terms the local models found outside the word list, with the ways to take them in.
import type { DiscoveredTerm } from "../vocabulary/records";
import { discovered_bar_text } from "./term_capture";

export function DiscoveredBar({ terms, onOpenSheet, onAddAll }: {
  terms: DiscoveredTerm[];
  onOpenSheet: () => void;
  onAddAll: () => void;
}) {
  return (
    <div class="discovered-bar">
      <span class="discovered-text">{discovered_bar_text(terms)}</span>
      <button type="button" class="btn btn-small" onClick={onOpenSheet}>
        勾选收纳
      </button>
      <button type="button" class="btn btn-small btn-primary" onClick={onAddAll}>
        全部收入词库
      </button>
    </div>
  );
}
