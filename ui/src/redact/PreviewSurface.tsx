// The redacted text: plain segments as text, tokens as elements marked by
// their detection layer.
import { memo } from "preact/compat";
import type { MappingEntry, RedactSegment } from "../vocabulary/records";
import type { MatchSource } from "../vocabulary/vocabulary";
import { is_low_confidence, percent } from "./preview_logic";

export interface PreviewSurfaceProps {
  segments: RedactSegment[];
  selectedToken: string | null;
  filter: MatchSource | null;
  onSelectToken: (entry: MappingEntry) => void;
}

export const PreviewSurface = memo(function PreviewSurface(p: PreviewSurfaceProps) {
  return (
    <>
      {p.segments.map((s, i) => {
        if (s.kind !== "token") return s.text;
        const low = is_low_confidence(s);
        let cls = `tok source-${s.source}`;
        if (s.token === p.selectedToken) cls += " selected";
        if (p.filter && s.source !== p.filter) cls += " dimmed";
        if (low) cls += " low-confidence";
        return (
          <span
            key={i}
            class={cls}
            data-seg-idx={i}
            title={low ? `低置信度模型识别（${percent(s.confidence as number)}%），建议点击核对` : undefined}
            onClick={(e) => {
              e.stopPropagation();
              p.onSelectToken({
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
    </>
  );
});
