// The restored text: put-back words in green, suspected marks in amber; only
// the lines near the view are in the page.
import { useCallback, useMemo, useRef } from "preact/hooks";
import type { DocRestoreResult, RestoreSegment } from "../vocabulary/records";
import { Switch } from "../shell/Switch";
import { BLOCK_LINES, lines_in_blocks, lines_of } from "../redact/preview_lines";
import { VirtualBlocks } from "../redact/VirtualBlocks";

type Mark = Exclude<RestoreSegment, { kind: "plain" }>;
type Piece = string | { seg: Mark; index: number };

function piece_view(piece: Piece, highlight: boolean) {
  if (typeof piece === "string") return piece;
  const s = piece.seg;
  if (s.kind === "restored") {
    return highlight ? (
      <span key={piece.index} class="tok-restored" title={`由 ${s.token} 精准还原`}>
        {s.orig}
      </span>
    ) : (
      s.orig
    );
  }
  return (
    <span key={piece.index} class="tok-fuzzy" title={`疑似原标记 ${s.expectedToken} → ${s.orig}，请确认`}>
      {s.raw}
    </span>
  );
}

function RestoredText({ segments, highlight, scroller }: {
  segments: RestoreSegment[];
  highlight: boolean;
  scroller: { current: HTMLElement | null };
}) {
  const blocks = useMemo(
    () => lines_in_blocks(lines_of<RestoreSegment, Mark>(segments, (s) => (s.kind === "plain" ? s.text : null)), BLOCK_LINES),
    [segments],
  );
  const linesIn = useCallback((i: number) => blocks[i]?.length ?? 0, [blocks]);
  return (
    <VirtualBlocks
      count={blocks.length}
      linesIn={linesIn}
      scroller={scroller}
      keep={-1}
      renderBlock={(i) =>
        blocks[i].map((line, n) => (
          <div key={n} class="pv-line">
            {line.length === 0 ? <br /> : line.map((piece) => piece_view(piece, highlight))}
          </div>
        ))
      }
    />
  );
}

export function RestoredView({ result, highlight, onToggleHighlight, onCopy }: {
  result: DocRestoreResult | null;
  highlight: boolean;
  onToggleHighlight: (on: boolean) => void;
  onCopy: () => void;
}) {
  const surfaceRef = useRef<HTMLDivElement>(null);
  return (
    <section class="pane preview-pane" aria-label="还原终稿">
      <header class="pane-header">
        <span class="pane-title">还原终稿（绿色为已回填原词）</span>
        <Switch label="高亮原词" checked={highlight} onChange={onToggleHighlight} />
      </header>
      <div class="preview-body">
        <div class="preview-surface" data-testid="restored-surface" tabIndex={0} ref={surfaceRef}>
          {result ? (
            <RestoredText key={result.docId} segments={result.segments} highlight={highlight} scroller={surfaceRef} />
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
