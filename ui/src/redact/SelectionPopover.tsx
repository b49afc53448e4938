// The popover over a selected stretch of preview text: take it into the word
// list under a category, or redact it for this session only.
import { CATEGORY_LABEL, CATEGORY_PREFIX, MORE_CATEGORIES, PRIMARY_CATEGORIES } from "../vocabulary/vocabulary";
import type { PopoverPlace } from "./term_capture";

export interface SelectionPopoverProps {
  term: string;
  place: PopoverPlace;
  moreOpen: boolean;
  // The menu opens above the popover instead of below it.
  menuUp?: boolean;
  onToggleMore: () => void;
  onChoose: (character: string) => void;
  onSessionOnly: () => void;
}

export function SelectionPopover(p: SelectionPopoverProps) {
  return (
    <div
      class={`selection-popover ${p.place.placement}`}
      role="dialog"
      aria-label="设为脱敏词"
      style={{ left: `${p.place.left}px`, top: `${p.place.top}px` }}
      // Pressing on the popover must not drop the text selection.
      onMouseDown={(e) => e.preventDefault()}
      onClick={(e) => e.stopPropagation()}
    >
      {/* The exact term the buttons add, in full: a drag may have taken
          less or more than the user meant. */}
      <span class="popover-label">
        设为脱敏词：<bdi class="popover-term" data-testid="popover-term">{p.term}</bdi>
      </span>
      {PRIMARY_CATEGORIES.map((c) => (
        <button
          type="button"
          key={c.key}
          class="popover-cat"
          title={`按「${c.title}」加入必脱词库`}
          onClick={() => p.onChoose(CATEGORY_PREFIX[c.key])}
        >
          {CATEGORY_PREFIX[c.key]}
        </button>
      ))}
      <button type="button" class="popover-session" title="仅在当前会话脱敏该词，不写入永久词库" onClick={p.onSessionOnly}>
        仅本次
      </button>
      <button type="button" class="popover-more" title="更多实体分类" aria-expanded={p.moreOpen} onClick={p.onToggleMore}>
        更多 ▾
      </button>
      {p.moreOpen && (
        <div class={`popover-more-menu${p.menuUp ? " up" : ""}`} role="menu">
          {MORE_CATEGORIES.map((k) => (
            <button type="button" role="menuitem" key={k} onClick={() => p.onChoose(CATEGORY_PREFIX[k])}>
              <span class="popover-more-char">{CATEGORY_PREFIX[k]}</span>
              {CATEGORY_LABEL[k]}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
