// Pure rules of term capture: which selections make a term, where the
// selection popover goes, and how discovered terms enter the word list.
import type { DiscoveredTerm } from "../vocabulary/records";
import { prefix_for_category } from "../vocabulary/vocabulary";

export const MAX_TERM_CODE_POINTS = 40;

// Brackets and quotes by their opening mark; a straight quote closes itself.
const PAIRS: Record<string, string> = {
  "（": "）", "(": ")", "《": "》", "〈": "〉", "【": "】", "〔": "〕", "[": "]", "{": "}",
  "「": "」", "『": "』", "“": "”", "‘": "’", '"': '"', "'": "'",
};
const CLOSERS: Record<string, string> = Object.fromEntries(Object.entries(PAIRS).map(([o, c]) => [c, o]));
const BLANK = /[\p{Z}\s]/u;
const LOOSE = /[\p{P}\p{Z}\s]/u;
const DIGIT = /\p{Nd}/u;
// Marks that belong to the number beside them: "50%", "3‰", "-5".
const UNIT_AFTER = new Set(["%", "％", "‰"]);
const SIGN_BEFORE = new Set(["-", "+", "－", "＋"]);

// Whether the mark at the start of `cps` stays: a bracket or quote closed
// later in the term, or a sign in front of a number.
function keeps_start(cps: string[]): boolean {
  const c = cps[0];
  if (BLANK.test(c)) return false;
  if (!LOOSE.test(c)) return true;
  if (PAIRS[c] !== undefined) return cps.slice(1).includes(PAIRS[c]);
  return SIGN_BEFORE.has(c) && cps.length > 1 && DIGIT.test(cps[1]);
}

// Whether the mark at the end stays: a bracket or quote opened earlier in
// the term, or a unit after a number.
function keeps_end(cps: string[]): boolean {
  const n = cps.length;
  const c = cps[n - 1];
  if (BLANK.test(c)) return false;
  if (!LOOSE.test(c)) return true;
  if (CLOSERS[c] !== undefined) return cps.slice(0, -1).includes(CLOSERS[c]);
  return UNIT_AFTER.has(c) && n > 1 && DIGIT.test(cps[n - 2]);
}

// The term a selection offers: on one line, 1 to 40 code points, with what a
// careless drag took along at its ends cut off: blanks, and punctuation that
// pairs with nothing inside ("，主要设" → "主要设"). Brackets and quotes that
// pair inside it ("北辰（集团）") and the signs and units of a number ("50%")
// stay. Null when nothing is left.
export function validate_selection_term(selected: string): string | null {
  if (selected === "" || /[\r\n]/.test(selected)) return null;
  const cps = Array.from(selected);
  for (;;) {
    if (cps.length > 0 && !keeps_start(cps)) cps.shift();
    else if (cps.length > 0 && !keeps_end(cps)) cps.pop();
    else break;
  }
  return cps.length >= 1 && cps.length <= MAX_TERM_CODE_POINTS ? cps.join("") : null;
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
