// The restore queue pane: key import, drop zone, documents, batch export.
import { DropZone } from "../shell/DropZone";
import { first_click } from "../shell/useSingleFlight";
import type { DocRestoreResult } from "../vocabulary/records";
import type { RestoreQueueDoc } from "./restore_logic";
import { RestoreQueueItem } from "./RestoreQueueItem";

export interface RestoreQueuePaneProps {
  docs: RestoreQueueDoc[];
  activeId: string | null;
  results: Record<string, DocRestoreResult>;
  mappingCount: number;
  isDraggingFile: boolean;
  onImportKey: () => void;
  onAddFiles: () => void;
  onBrowserDrop: (files: File[]) => void;
  onPasteBlank: () => void;
  onLoadDemo: () => void;
  onSelect: (id: string) => void;
  onRemove: (id: string) => void;
  onBatchExport: () => void;
  // An export runs: the button waits.
  exporting: boolean;
}

export function RestoreQueuePane(p: RestoreQueuePaneProps) {
  return (
    <section class="pane queue-pane" aria-label="待还原队列">
      <header class="pane-header">
        <span class="pane-title">待还原队列 ({p.docs.length})</span>
        <span class="pane-actions">
          <button type="button" class="btn btn-small" onClick={p.onImportKey}>
            导入钥匙
          </button>
        </span>
      </header>
      <div class="queue-body">
        <DropZone
          text="拖入或点此导入 AI 返回稿：.docx / .xlsx / .md / .txt"
          draggingText="松开即可导入 AI 返回稿"
          isDragging={p.isDraggingFile}
          onClick={p.onAddFiles}
          onBrowserDrop={p.onBrowserDrop}
        />
        <div class="queue-empty">
          <button type="button" class="btn" onClick={p.onAddFiles}>
            导入 AI 返回稿
          </button>
          <button type="button" class="btn" onClick={p.onPasteBlank}>
            + 粘贴文本
          </button>
          {p.docs.length === 0 && (
            <button type="button" class="btn" onClick={p.onLoadDemo}>
              加载演示稿
            </button>
          )}
        </div>
        <ul class="queue-list">
          {p.docs.map((d) => (
            <RestoreQueueItem
              key={d.id}
              doc={d}
              active={d.id === p.activeId}
              result={p.results[d.id]}
              onSelect={() => p.onSelect(d.id)}
              onRemove={() => p.onRemove(d.id)}
            />
          ))}
        </ul>
      </div>
      <footer class="pane-footer queue-footer">
        <span class="pane-hint">已自动匹配共享映射表（{p.mappingCount} 条）</span>
        <button
          type="button"
          class="btn btn-primary btn-block"
          disabled={p.docs.length === 0 || p.exporting}
          aria-busy={p.exporting}
          onClick={first_click(() => p.onBatchExport())}
        >
          批量导出还原终稿 ({p.docs.length} 份)
        </button>
      </footer>
    </section>
  );
}
