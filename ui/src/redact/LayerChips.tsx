// One chip per detection layer with findings; a chip filters the preview to its layer.
import { SOURCE_INFO, type MatchSource } from "../vocabulary/vocabulary";

const LAYERS: MatchSource[] = ["dict", "regex", "model"];

export function LayerChips({ counts, filter, onFilter }: {
  counts: Record<MatchSource, number>;
  filter: MatchSource | null;
  onFilter: (layer: MatchSource | null) => void;
}) {
  return (
    <span class="layer-chips">
      {LAYERS.filter((l) => counts[l] > 0).map((l) => (
        <button
          type="button"
          key={l}
          class={`source-count-chip source-${l}${filter === l ? " active" : ""}`}
          aria-pressed={filter === l}
          title={`点击仅高亮${SOURCE_INFO[l].longLabel}（再次点击取消）`}
          onClick={() => onFilter(filter === l ? null : l)}
        >
          {SOURCE_INFO[l].shortLabel} {counts[l]}
        </button>
      ))}
    </span>
  );
}
