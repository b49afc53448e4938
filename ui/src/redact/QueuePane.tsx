// The redaction queue pane: header actions, drop zone, the documents, and the
// footer with the mapping switch and the batch export.
import { DropZone } from "../shell/DropZone";
import { Switch } from "../shell/Switch";
import type { DocRedactionResult } from "../vocabulary/records";
import type { RedactQueueDoc } from "./queue_logic";
import { QueueItem } from "./QueueItem";

export interface QueuePaneProps {
  docs: RedactQueueDoc[];
  activeDocId: string | null;
  resultsMap: Record<string, DocRedactionResult>;
  pendingDocs: ReadonlySet<string>;
  sharedMapping: boolean;
  isDraggingFile: boolean;
  onSelectDoc: (id: string) => void;
  onToggleDocSelected: (id: string) => void;
  onToggleSelectAll: () => void;
  onAddBlankDoc: () => void;
  onPasteQuickRedact: () => void;
  onLoadSampleDocs: () => void;
  onAddFiles: () => void;
  onBrowserDrop: (files: File[]) => void;
  onRemoveDoc: (id: string) => void;
  onClearQueue: () => void;
  onToggleSharedMapping: () => void;
  onOpenBatchExport: () => void;
}

export function QueuePane(p: QueuePaneProps) {
  const ticked = p.docs.filter((d) => d.selected).length;
  return (
    <section class="pane queue-pane" aria-label="待处理队列">
      <header class="pane-header">
        <span class="pane-title">待处理队列 ({p.docs.length})</span>
        <span class="pane-actions">
          <button type="button" class="btn btn-small" disabled={p.docs.length === 0} onClick={p.onToggleSelectAll}>
            全选
          </button>
          {p.docs.length > 0 && (
            <button type="button" class="btn btn-small" title="清空待处理队列（保留会话还原映射）" onClick={p.onClearQueue}>
              清空
            </button>
          )}
          <button type="button" class="btn btn-small" onClick={p.onAddBlankDoc}>
            + 空白
          </button>
        </span>
      </header>
      <div class="queue-body">
        <DropZone
          tour="import"
          text="拖入或点此添加：.docx / .xlsx / 文字版 .pdf / .md / .txt"
          draggingText="松开即可导入至待脱敏队列"
          isDragging={p.isDraggingFile}
          onClick={p.onAddFiles}
          onBrowserDrop={p.onBrowserDrop}
        />
        {p.docs.length === 0 && (
          <div class="queue-empty">
            <button type="button" class="btn btn-primary" onClick={p.onPasteQuickRedact}>
              从剪贴板新建速脱
            </button>
            <button type="button" class="btn" onClick={p.onLoadSampleDocs}>
              加载示例文档
            </button>
          </div>
        )}
        <ul class="queue-list">
          {p.docs.map((d) => {
            const r = p.resultsMap[d.id];
            return (
              <QueueItem
                key={d.id}
                doc={d}
                active={d.id === p.activeDocId}
                mappingCount={r ? r.mappings.length : 0}
                hasSecrets={!!r && (r.secretHits?.length ?? 0) > 0}
                pending={p.pendingDocs.has(d.id)}
                onSelect={() => p.onSelectDoc(d.id)}
                onToggleSelected={() => p.onToggleDocSelected(d.id)}
                onRemove={() => p.onRemoveDoc(d.id)}
              />
            );
          })}
        </ul>
      </div>
      <footer class="pane-footer queue-footer" data-tour="export">
        <Switch label="跨文档统一编号（共享映射表）" checked={p.sharedMapping} onChange={p.onToggleSharedMapping} />
        <button type="button" class="btn btn-primary btn-block" disabled={ticked === 0} onClick={p.onOpenBatchExport}>
          批量脱敏导出 ({ticked} 份)
        </button>
      </footer>
    </section>
  );
}
