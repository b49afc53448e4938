// The redacted text: plain segments as text, tokens as elements marked by
// their detection layer. One block per line of the text, and the lines in
// groups of BLOCK_LINES: a line whose content and marks did not change is not
// rendered again, an edit renders its own group only, and only the groups on
// screen (and a screen's height around them) are in the page at all.
import { memo } from "preact/compat";
import type { RefObject } from "preact";
import { useCallback, useMemo } from "preact/hooks";
import type { MappingEntry, RedactSegment } from "../vocabulary/records";
import type { MatchSource } from "../vocabulary/vocabulary";
import { is_low_confidence, percent } from "./preview_logic";
import { BLOCK_LINES, block_of_segment, lines_in_blocks, same_line, same_lines, segments_to_lines, type LinePiece } from "./preview_lines";
import { VirtualBlocks } from "./VirtualBlocks";

export interface PreviewSurfaceProps {
  segments: RedactSegment[];
  selectedToken: string | null;
  filter: MatchSource | null;
  // Must keep its identity across renders.
  onSelectToken: (entry: MappingEntry) => void;
  // The scrolling element around the text.
  scroller: RefObject<HTMLElement>;
  // A segment whose line is drawn wherever the view is (one being revealed), or -1.
  keepSegment: number;
}

interface LineProps {
  pieces: LinePiece[];
  selectedToken: string | null;
  filter: MatchSource | null;
  onSelectToken: (entry: MappingEntry) => void;
}

const Line = memo(
  function Line({ pieces, selectedToken, filter, onSelectToken }: LineProps) {
    if (pieces.length === 0) {
      return (
        <div class="pv-line">
          <br />
        </div>
      );
    }
    return (
      <div class="pv-line">
        {pieces.map((piece) => {
          if (typeof piece === "string") return piece;
          const s = piece.seg;
          const low = is_low_confidence(s);
          let cls = `tok source-${s.source}`;
          if (s.token === selectedToken) cls += " selected";
          if (filter && s.source !== filter) cls += " dimmed";
          if (low) cls += " low-confidence";
          return (
            <span
              key={piece.index}
              class={cls}
              data-seg-idx={piece.index}
              tabIndex={-1}
              role="button"
              title={low ? `低置信度模型识别（${percent(s.confidence as number)}%），建议点击核对` : undefined}
              onClick={(e) => {
                e.stopPropagation();
                onSelectToken({
                  token: s.token,
                  orig: s.orig,
                  category: s.category,
                  source: s.source,
                  ...(typeof s.confidence === "number" ? { confidence: s.confidence } : {}),
                });
              }}
            >
              {s.token}
            </span>
          );
        })}
      </div>
    );
  },
  (a, b) =>
    a.selectedToken === b.selectedToken &&
    a.filter === b.filter &&
    a.onSelectToken === b.onSelectToken &&
    same_line(a.pieces, b.pieces),
);

interface BlockProps {
  lines: LinePiece[][];
  selectedToken: string | null;
  filter: MatchSource | null;
  onSelectToken: (entry: MappingEntry) => void;
}

const Block = memo(
  function Block({ lines, selectedToken, filter, onSelectToken }: BlockProps) {
    return (
      <>
        {lines.map((pieces, n) => (
          <Line key={n} pieces={pieces} selectedToken={selectedToken} filter={filter} onSelectToken={onSelectToken} />
        ))}
      </>
    );
  },
  (a, b) =>
    a.selectedToken === b.selectedToken &&
    a.filter === b.filter &&
    a.onSelectToken === b.onSelectToken &&
    same_lines(a.lines, b.lines),
);

export const PreviewSurface = memo(function PreviewSurface(p: PreviewSurfaceProps) {
  const blocks = useMemo(() => lines_in_blocks(segments_to_lines(p.segments), BLOCK_LINES), [p.segments]);
  const keep = useMemo(() => (p.keepSegment < 0 ? -1 : block_of_segment(blocks, p.keepSegment)), [blocks, p.keepSegment]);
  const linesIn = useCallback((i: number) => blocks[i]?.length ?? 0, [blocks]);
  return (
    <VirtualBlocks
      count={blocks.length}
      linesIn={linesIn}
      scroller={p.scroller}
      keep={keep}
      renderBlock={(i) => (
        <Block lines={blocks[i]} selectedToken={p.selectedToken} filter={p.filter} onSelectToken={p.onSelectToken} />
      )}
    />
  );
});
