// The restored text: put-back words in green, suspected marks in amber.
import type { DocRestoreResult } from "../vocabulary/records";
import { Switch } from "../shell/Switch";

export function RestoredView({ result, highlight, onToggleHighlight, onCopy }: {
  result: DocRestoreResult | null;
  highlight: boolean;
  onToggleHighlight: (on: boolean) => void;
  onCopy: () => void;
}) {
  return (
    <section class="pane preview-pane" aria-label="还原终稿">
      <header class="pane-header">
        <span class="pane-title">还原终稿（绿色为已回填原词）</span>
        <Switch label="高亮原词" checked={highlight} onChange={onToggleHighlight} />
      </header>
      <div class="preview-body">
        <div class="preview-surface" data-testid="restored-surface" tabIndex={0}>
          {result ? (
            result.segments.map((s, i) => {
              if (s.kind === "plain") return s.text;
              if (s.kind === "restored") {
                return highlight ? (
                  <span key={i} class="tok-restored" title={`由 ${s.token} 精准还原`}>
                    {s.orig}
                  </span>
                ) : (
                  s.orig
                );
              }
              return (
                <span key={i} class="tok-fuzzy" title={`疑似原标记 ${s.expectedToken} → ${s.orig}，请确认`}>
                  {s.raw}
                </span>
              );
            })
          ) : (
            <span class="surface-empty">请先在「批量脱敏」中处理文档或导入 .qmap 钥匙。</span>
          )}
        </div>
      </div>
      <footer class="pane-footer">
        <span class="legend">
          <span class="tok-restored">已精准还原</span>
          <span class="tok-fuzzy">疑似被 AI 改写</span>
        </span>
        <button type="button" class="btn btn-small btn-primary" disabled={!result} onClick={onCopy}>
          复制当前终稿
        </button>
      </footer>
    </section>
  );
}
