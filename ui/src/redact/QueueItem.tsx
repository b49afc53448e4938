// One document of the redaction queue.
import { RemoveButton } from "../shell/RemoveButton";
import type { RedactQueueDoc } from "./queue_logic";
import { isolate } from "../shell/bidi";
import { PENDING_TEXT } from "./pending";

export interface QueueItemProps {
  doc: RedactQueueDoc;
  active: boolean;
  mappingCount: number;
  hasSecrets: boolean;
  // An answer for the document's text is awaited.
  pending: boolean;
  onSelect: () => void;
  onToggleSelected: () => void;
  onRemove: () => void;
}

export function QueueItem(p: QueueItemProps) {
  return (
    <li
      class={`queue-item${p.active ? " active" : ""}`}
      aria-current={p.active ? "true" : undefined}
      onClick={p.onSelect}
    >
      <input
        type="checkbox"
        class="queue-check"
        checked={p.doc.selected}
        aria-label={`勾选 ${isolate(p.doc.name)}`}
        onClick={(e) => e.stopPropagation()}
        onChange={p.onToggleSelected}
      />
      <button type="button" class="queue-item-main" onClick={p.onSelect}>
        <bdi class="queue-item-name" title={p.doc.name}>
          {p.doc.name}
        </bdi>
        <span class="queue-item-meta">
          <span class="ext-badge">{p.doc.ext}</span>
          {p.pending ? (
            <span class="queue-item-count pending-sign" data-pending="">
              {PENDING_TEXT}
            </span>
          ) : (
            <span class="queue-item-count">{p.mappingCount} 处</span>
          )}
          {p.hasSecrets && <span class="pill pill-danger">含密级</span>}
        </span>
      </button>
      <RemoveButton title="移出队列" onRemove={p.onRemove} />
    </li>
  );
}
