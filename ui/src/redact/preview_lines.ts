// The preview's segments cut into lines, so that each line is a block of its
// own: an edit then lays out and renders one line again instead of the whole
// document; and the lines in groups, so that an edit of one line does not
// walk every line of a long document.
import type { RedactSegment } from "../vocabulary/records";

export type TokenSeg = Extract<RedactSegment, { kind: "token" }>;
export type LinePiece = string | { seg: TokenSeg; index: number };

export function segments_to_lines(segments: ReadonlyArray<RedactSegment>): LinePiece[][] {
  const lines: LinePiece[][] = [[]];
  segments.forEach((s, index) => {
    if (s.kind === "token") {
      lines[lines.length - 1].push({ seg: s, index });
      return;
    }
    const parts = s.text.split("\n");
    parts.forEach((part, k) => {
      if (k > 0) lines.push([]);
      if (part !== "") lines[lines.length - 1].push(part);
    });
  });
  return lines;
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
