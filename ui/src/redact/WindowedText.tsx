// A long text edited through a window: the text area holds only the lines
// near the view (WINDOW_LINES of them), between two empty blocks that stand
// for the lines above and below it at their estimated height. Scrolling near
// an edge of the window moves the window; an edit inside it is put back into
// the whole text. Ctrl+Home and Ctrl+End go to the ends of the whole text,
// and the caret keeps its place in the text when the window moves.
import type { JSX } from "preact";
import { useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";

// Texts of more lines than this are edited through a window.
export const WINDOW_FROM_LINES = 3000;
// Lines in the text area.
const WINDOW_LINES = 800;
// Height of a line before one was measured (px).
const FIRST_LINE_HEIGHT = 25;

// Where each line of `text` starts.
export function line_starts(text: string): number[] {
  const starts = [0];
  for (let i = text.indexOf("\n"); i >= 0; i = text.indexOf("\n", i + 1)) starts.push(i + 1);
  return starts;
}

export function count_lines(text: string): number {
  let n = 1;
  for (let i = text.indexOf("\n"); i >= 0; i = text.indexOf("\n", i + 1)) n++;
  return n;
}

// The window of `size` lines of `total` around line `line`.
export function window_around(line: number, size: number, total: number): number {
  return Math.max(0, Math.min(total - size, Math.round(line - size / 2)));
}

export interface WindowedTextProps {
  text: string;
  // Where the caret goes as the editor mounts (an offset in `text`), or null
  // to open at the start without the focus.
  caret?: number | null;
  readOnly: boolean;
  // The whole text after an edit, and the caret in it.
  onChange: (text: string, caret: number) => void;
  textareaProps: JSX.HTMLAttributes<HTMLTextAreaElement>;
}

export function WindowedText({ text, caret: startCaret = null, readOnly, onChange, textareaProps }: WindowedTextProps) {
  const scrollRef = useRef<HTMLDivElement>(null);
  const areaRef = useRef<HTMLTextAreaElement>(null);
  const starts = useMemo(() => line_starts(text), [text]);
  const total = starts.length;
  // The window: its first line and its number of lines.
  // The caret given at the mount, with its line.
  const [start] = useState(() =>
    startCaret === null ? null : { caret: startCaret, line: count_lines(text.slice(0, startCaret)) - 1, within: 0 },
  );
  const [win, setWin] = useState(() => ({ first: window_around(start?.line ?? 0, WINDOW_LINES, total), size: WINDOW_LINES }));
  const lineHeight = useRef(FIRST_LINE_HEIGHT);
  // The window and the length of its text when the area's height was last set.
  const sized = useRef({ first: -1, size: 0, length: 0 });
  // Set before the window moves: the caret (offset in the whole text) and
  // the line to keep at the top of the view, put back after the render.
  const restore = useRef<{ caret: number | null; line: number; within: number } | null>(start);

  const first = Math.min(win.first, Math.max(0, total - 1));
  const last = Math.min(total, first + win.size);
  const from = starts[first];
  const to = last < total ? starts[last] - 1 : text.length;
  const value = text.slice(from, to);
  const lh = lineHeight.current;

  // The caret as an offset in the whole text, or null when the area has no focus.
  const caret = () => {
    const area = areaRef.current;
    return area && document.activeElement === area ? from + area.selectionStart : null;
  };

  const move_to = (line: number, keepCaret: number | null, within: number) => {
    const next = window_around(line, WINDOW_LINES, total);
    restore.current = { caret: keepCaret, line, within };
    setWin({ first: next, size: WINDOW_LINES });
  };

  const on_scroll = () => {
    const box = scrollRef.current;
    const area = areaRef.current;
    if (!box || !area || restore.current) return;
    const top = area.offsetTop;
    const height = area.offsetHeight;
    const viewTop = box.scrollTop;
    const viewBottom = viewTop + box.clientHeight;
    const margin = box.clientHeight;
    if ((viewTop < top + margin && first > 0) || (viewBottom > top + height - margin && last < total)) {
      // The line at the top of the view, from the heights as they are now.
      let line: number;
      if (viewTop < top) line = Math.floor(viewTop / lh);
      else if (viewTop < top + height) line = first + Math.floor(((viewTop - top) / height) * (last - first));
      else line = last + Math.floor((viewTop - top - height) / lh);
      move_to(Math.min(total - 1, line), caret(), 0);
    }
  };

  // The area is as high as its lines; the view and the caret go back where
  // they were before the window moved.
  useLayoutEffect(() => {
    const area = areaRef.current;
    const box = scrollRef.current;
    if (!area || !box) return;
    // Measured afresh (a layout of the whole area) only when the window moved
    // or lost text; a keystroke that wraps a line more only makes it grow.
    const shape = sized.current;
    if (shape.first !== first || shape.size !== last - first || value.length < shape.length) {
      area.style.height = "auto";
      area.style.height = `${area.scrollHeight}px`;
    } else if (area.scrollHeight > area.clientHeight) {
      area.style.height = `${area.scrollHeight}px`;
    }
    sized.current = { first, size: last - first, length: value.length };
    if (last > first) lineHeight.current = area.scrollHeight / (last - first);
    const r = restore.current;
    restore.current = null;
    if (!r) return;
    if (r.caret !== null) {
      const at = Math.max(0, Math.min(value.length, r.caret - from));
      area.focus({ preventScroll: true });
      area.setSelectionRange(at, at);
    }
    const top = area.offsetTop;
    box.scrollTop = top + (r.line - first) * lineHeight.current - r.within;
  });

  const on_key = (e: KeyboardEvent) => {
    if (!e.ctrlKey || e.altKey || e.metaKey || (e.key !== "Home" && e.key !== "End")) return;
    const box = scrollRef.current;
    if (!box) return;
    e.preventDefault();
    const end = e.key === "End";
    move_to(end ? total - 1 : 0, end ? text.length : 0, end ? box.clientHeight / 2 : 0);
  };

  const on_input = (e: JSX.TargetedEvent<HTMLTextAreaElement>) => {
    const typed = e.currentTarget.value;
    // The window keeps the same text: as many lines more as were typed.
    setWin({ first, size: last - first + count_lines(typed) - count_lines(value) });
    onChange(text.slice(0, from) + typed + text.slice(to), from + e.currentTarget.selectionStart);
  };

  return (
    <div class="editor-scroll" ref={scrollRef} onScroll={on_scroll}>
      <div class="editor-gap" style={{ height: `${first * lh}px` }} />
      <textarea
        {...textareaProps}
        ref={areaRef}
        class="editor-text editor-window"
        data-first-line={first}
        value={value}
        readOnly={readOnly}
        onInput={on_input}
        onKeyDown={on_key}
      />
      <div class="editor-gap" style={{ height: `${(total - last) * lh}px` }} />
    </div>
  );
}
