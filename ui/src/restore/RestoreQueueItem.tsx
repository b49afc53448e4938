// One document of the restore queue.
import { RemoveButton } from "../shell/RemoveButton";
import type { DocRestoreResult } from "../vocabulary/records";
import type { RestoreQueueDoc } from "./restore_logic";

export function RestoreQueueItem({ doc, active, result, onSelect, onRemove }: {
  doc: RestoreQueueDoc;
  active: boolean;
  result: DocRestoreResult | undefined;
  onSelect: () => void;
  onRemove: () => void;
}) {
  const fuzzy = result?.fuzzyCount ?? 0;
  return (
    <li class={`queue-item${active ? " active" : ""}`} aria-current={active ? "true" : undefined} onClick={onSelect}>
      <button type="button" class="queue-item-main" onClick={onSelect}>
        <bdi class="queue-item-name" title={doc.name}>
          {doc.name}
        </bdi>
        <span class="queue-item-meta">
          <span class="ext-badge">{doc.ext}</span>
          <span class="queue-item-count">还原 {result?.exactCount ?? 0} 处</span>
          {fuzzy > 0 ? <span class="pill pill-warn">{fuzzy} 疑似</span> : <span class="pill pill-ok">零残留</span>}
        </span>
      </button>
      <RemoveButton title="移出待还原队列" onRemove={onRemove} />
    </li>
  );
}
