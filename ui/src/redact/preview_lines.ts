// The preview's segments cut into lines, so that each line is a block of its
// own: an edit then lays out and renders one line again instead of the whole
// document; and the lines in groups, so that an edit of one line does not
// walk every line of a long document.
import type { RedactSegment } from "../vocabulary/records";

export type TokenSeg = Extract<RedactSegment, { kind: "token" }>;
export type LinePiece = string | { seg: TokenSeg; index: number };

// Segments cut into lines: the text of a segment `plain` gives a string for
// is split at its line breaks; any other segment is one piece of its line.
export function lines_of<S, T extends S>(
  segments: ReadonlyArray<S>,
  plain: (s: S) => string | null,
): Array<Array<string | { seg: T; index: number }>> {
  const lines: Array<Array<string | { seg: T; index: number }>> = [[]];
  segments.forEach((s, index) => {
    const text = plain(s);
    if (text === null) {
      lines[lines.length - 1].push({ seg: s as T, index });
      return;
    }
    const parts = text.split("\n");
    parts.forEach((part, k) => {
      if (k > 0) lines.push([]);
      if (part !== "") lines[lines.length - 1].push(part);
    });
  });
  return lines;
}

export function segments_to_lines(segments: ReadonlyArray<RedactSegment>): LinePiece[][] {
  return lines_of<RedactSegment, TokenSeg>(segments, (s) => (s.kind === "plain" ? s.text : null));
}

function same_piece(a: LinePiece, b: LinePiece): boolean {
  if (typeof a === "string" || typeof b === "string") return a === b;
  return (
    a.index === b.index &&
    a.seg.token === b.seg.token &&
    a.seg.orig === b.seg.orig &&
    a.seg.source === b.seg.source &&
    a.seg.category === b.seg.category &&
    a.seg.confidence === b.seg.confidence
  );
}

export function same_line(a: ReadonlyArray<LinePiece>, b: ReadonlyArray<LinePiece>): boolean {
  return a === b || (a.length === b.length && a.every((piece, i) => same_piece(piece, b[i])));
}

export function same_lines(a: ReadonlyArray<ReadonlyArray<LinePiece>>, b: ReadonlyArray<ReadonlyArray<LinePiece>>): boolean {
  return a === b || (a.length === b.length && a.every((line, i) => same_line(line, b[i])));
}

// Lines per group of the preview.
export const BLOCK_LINES = 64;

// `lines` in groups of `size`, in order; the last group may be shorter.
export function lines_in_blocks<T>(lines: ReadonlyArray<T>, size: number): T[][] {
  const blocks: T[][] = [];
  for (let i = 0; i < lines.length; i += size) blocks.push(lines.slice(i, i + size));
  return blocks;
}

// The group of `blocks` that holds the token of segment `index`, or -1.
export function block_of_segment(blocks: ReadonlyArray<ReadonlyArray<ReadonlyArray<LinePiece>>>, index: number): number {
  for (let b = 0; b < blocks.length; b++) {
    for (const line of blocks[b]) {
      for (const piece of line) if (typeof piece !== "string" && piece.index === index) return b;
    }
  }
  return -1;
}
