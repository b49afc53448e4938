// Lets the user pick which terms the local models discovered go into the word
// list. The ticks live with the page (`ticks`), so a term unticked once stays
// unticked when it is offered again; a term not in the map counts as ticked.
import type { DiscoveredTerm } from "../vocabulary/records";
import { Sheet } from "./Sheet";

export interface DiscoveredTermsSheetProps {
  terms: DiscoveredTerm[];
  ticks: Record<string, boolean>;
  onChangeTick: (text: string, on: boolean) => void;
  onClose: () => void;
  onConfirmAdd: (terms: DiscoveredTerm[]) => void;
}

export function DiscoveredTermsSheet(p: DiscoveredTermsSheetProps) {
  const ticked = (t: DiscoveredTerm) => p.ticks[t.text] !== false;
  return (
    <Sheet
      title={`收纳本地模型新发现词 (${p.terms.length})`}
      onClose={p.onClose}
      testId="discovered-sheet"
      footer={
        <>
          <button type="button" class="btn" onClick={p.onClose}>
            取消
          </button>
          <button type="button" class="btn btn-primary" onClick={() => p.onConfirmAdd(p.terms.filter(ticked))}>
            收入词库
          </button>
        </>
      }
    >
      <div class="discovered-list">
        {p.terms.map((t) => (
          <label key={t.text} class="sheet-check">
            <input type="checkbox" checked={ticked(t)} onChange={(e) => p.onChangeTick(t.text, e.currentTarget.checked)} />
            {t.text}
          </label>
        ))}
      </div>
    </Sheet>
  );
}
