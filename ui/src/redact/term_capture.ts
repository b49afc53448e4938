// Pure rules of term capture: which selections make a term, where the
// selection popover goes, and how discovered terms enter the word list.
import type { DiscoveredTerm } from "../vocabulary/records";
import { prefix_for_category } from "../vocabulary/vocabulary";

export const MAX_TERM_CODE_POINTS = 40;

// Punctuation and blanks a careless drag takes along at
// either end ("，主要设" → "主要设", "《办法》 " → "办法").
const LOOSE_ENDS = /^[\p{P}\p{Z}\s]+|[\p{P}\p{Z}\s]+$/gu;

// The term a selection offers: on one line, trimmed of punctuation and blanks
// at its ends, 1 to 40 code points; null when there is none.
export function validate_selection_term(selected: string): string | null {
  if (selected === "" || /[\r\n]/.test(selected)) return null;
  const term = selected.replace(LOOSE_ENDS, "");
  const length = Array.from(term).length;
  return length >= 1 && length <= MAX_TERM_CODE_POINTS ? term : null;
}

const HALF_WIDTH = 148;
const MARGIN = 10;
const ABOVE_MIN = 88;
const GAP = 8;

export interface PopoverPlace {
  left: number;
  top: number;
  placement: "above" | "below";
}

// `range` relative to the pane's top-left corner; `left` is the popover's
// horizontal centre, `top` its upper edge (below) or lower edge (above).
export function popover_position(
  range: { left: number; right: number; top: number; bottom: number },
  paneWidth: number,
): PopoverPlace {
  const centre = (range.left + range.right) / 2;
  const min = HALF_WIDTH + MARGIN;
  const left = Math.max(min, Math.min(centre, paneWidth - min));
  if (range.top >= ABOVE_MIN) return { left, top: range.top - GAP, placement: "above" };
  return { left, top: range.bottom + GAP, placement: "below" };
}

export function discovered_lines(terms: ReadonlyArray<DiscoveredTerm>): string {
  return terms.map((t) => `${t.text} => ${prefix_for_category(t.category)}`).join("\n");
}

// The discovered-term lines in front of the word list, one line feed between.
export function take_in_discovered(dictRaw: string, terms: ReadonlyArray<DiscoveredTerm>): string {
  const lines = discovered_lines(terms);
  return dictRaw === "" ? lines : `${lines}\n${dictRaw}`;
}

// "本地模型新发现 {n} 个词（{first three}{more}），尚未入库"
export function discovered_bar_text(terms: ReadonlyArray<DiscoveredTerm>): string {
  const first = terms
    .slice(0, 3)
    .map((t) => t.text)
    .join("、");
  return `本地模型新发现 ${terms.length} 个词（${first}${terms.length > 3 ? " 等" : ""}），尚未入库`;
}
