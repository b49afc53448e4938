// A long text drawn as groups of lines of which only those on screen, and a
// screen's height above and below, are in the page; the others are empty
// gaps of the height they had when last drawn (or of an estimate from the
// lines already drawn). The scroll container is the caller's element; when
// heights change (a group drawn for the first time, a better estimate), the
// scroll position follows the group under the eye so that the text there
// stays in place in every engine, and a view at the end stays at the end.
import type { ComponentChildren, RefObject } from "preact";
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";

// Up to this many groups a text is drawn whole.
export const WHOLE_UP_TO = 8;
// Groups drawn before the container's size is known.
const FIRST_DRAWN = 4;
// Height of a line before one was measured (px).
const FIRST_LINE_HEIGHT = 27;

export interface VirtualBlocksProps {
  count: number;
  // Lines in group `i`, for the estimate of a group not yet drawn.
  linesIn: (i: number) => number;
  renderBlock: (i: number) => ComponentChildren;
  scroller: RefObject<HTMLElement>;
  // A group drawn wherever the view is (one being revealed), or -1.
  keep: number;
}

// The groups to draw for a view from `top` to `bottom` (px from the text's
// start), given each group's height.
export function blocks_in_view(heights: ReadonlyArray<number>, top: number, bottom: number): [number, number] {
  let y = 0;
  let first = heights.length;
  let end = heights.length;
  for (let i = 0; i < heights.length; i++) {
    const next = y + heights[i];
    if (first === heights.length && next > top) first = i;
    if (y >= bottom) {
      end = i;
      break;
    }
    y = next;
  }
  if (first >= end) first = Math.max(0, end - 1);
  return [first, end];
}

export function VirtualBlocks({ count, linesIn, renderBlock, scroller, keep }: VirtualBlocksProps) {
  const docRef = useRef<HTMLDivElement>(null);
  const measured = useRef<Array<number | undefined>>([]);
  const perLine = useRef({ height: 0, lines: 0 });
  const [view, setView] = useState<[number, number]>([0, Math.min(count, FIRST_DRAWN)]);
  // What was under the eye when the view was last worked out: a drawn group
  // and the distance of the view's top below its top, or the end of the text.
  const anchor = useRef<{ block: number; delta: number } | "end" | null>(null);
  // The view's scroll position when `anchor` was taken.
  const anchorAt = useRef(0);
  const whole = count <= WHOLE_UP_TO;

  const line_height = () => (perLine.current.lines > 0 ? perLine.current.height / perLine.current.lines : FIRST_LINE_HEIGHT);
  const height_of = (i: number) => measured.current[i] ?? linesIn(i) * line_height();

  const latest = useRef({ count, height_of });
  latest.current = { count, height_of };

  const update = useCallback(() => {
    const box = scroller.current;
    const doc = docRef.current;
    if (!box || !doc) return;
    const { count: n, height_of: h } = latest.current;
    const heights = Array.from({ length: n }, (_, i) => h(i));
    const boxTop = box.getBoundingClientRect().top + box.clientTop;
    const top = boxTop - doc.getBoundingClientRect().top;
    const margin = box.clientHeight;
    const [first, end] = blocks_in_view(heights, top - margin, top + box.clientHeight + margin);
    anchor.current = null;
    anchorAt.current = box.scrollTop;
    if (box.scrollTop > 0 && box.scrollTop + box.clientHeight >= box.scrollHeight - 2) anchor.current = "end";
    else {
      for (const el of Array.from(doc.children) as HTMLElement[]) {
        if (el.dataset.block === undefined) continue;
        const r = el.getBoundingClientRect();
        if (r.top <= boxTop && r.bottom > boxTop) anchor.current = { block: Number(el.dataset.block), delta: boxTop - r.top };
      }
    }
    setView((v) => (v[0] === first && v[1] === end ? v : [first, end]));
  }, []);

  useEffect(() => {
    const box = scroller.current;
    if (!box) return;
    // A new width wraps the lines anew: the heights measured before no longer hold.
    let width = box.clientWidth;
    const resized = new ResizeObserver(() => {
      if (box.clientWidth !== width) {
        width = box.clientWidth;
        measured.current = [];
        perLine.current = { height: 0, lines: 0 };
      }
      update();
    });
    resized.observe(box);
    box.addEventListener("scroll", update, { passive: true });
    return () => {
      resized.disconnect();
      box.removeEventListener("scroll", update);
    };
  }, []);

  // Heights of the groups drawn; the group under the eye goes back where it
  // was. Then the view is worked out again (the text may have grown or shrunk).
  useLayoutEffect(() => {
    const doc = docRef.current;
    const box = scroller.current;
    if (!doc || !box) return;
    const boxTop = box.getBoundingClientRect().top + box.clientTop;
    // Moved since the anchor was taken (a scroll whose event has not come
    // yet): the anchor no longer says what is under the eye, and the view
    // stays where it was moved to.
    const a = Math.abs(box.scrollTop - anchorAt.current) > 1 ? null : anchor.current;
    for (const el of Array.from(doc.children) as HTMLElement[]) {
      const at = el.dataset.block;
      if (at === undefined) continue;
      const i = Number(at);
      const h = el.offsetHeight;
      if (measured.current[i] === undefined) {
        perLine.current.height += h;
        perLine.current.lines += linesIn(i);
      }
      measured.current[i] = h;
      if (a !== null && a !== "end" && a.block === i) {
        const off = el.getBoundingClientRect().top + a.delta - boxTop;
        if (Math.abs(off) > 1) box.scrollTop += off;
        anchorAt.current = box.scrollTop;
      }
    }
    if (measured.current.length > count) measured.current.length = count;
    if (whole) return;
    if (a === "end") box.scrollTop = box.scrollHeight;
    update();
  });

  const drawn = (i: number) => whole || (i >= view[0] && i < view[1]) || i === keep;
  const children: ComponentChildren[] = [];
  let gap = 0;
  let gapAt = -1;
  for (let i = 0; i < count; i++) {
    if (!drawn(i)) {
      if (gapAt < 0) gapAt = i;
      gap += height_of(i);
      continue;
    }
    if (gapAt >= 0) {
      children.push(<div key={`g${gapAt}`} class="pv-gap" style={{ height: `${gap}px` }} />);
      gap = 0;
      gapAt = -1;
    }
    children.push(
      <div key={i} class="pv-block" data-block={i}>
        {renderBlock(i)}
      </div>,
    );
  }
  if (gapAt >= 0) children.push(<div key={`g${gapAt}`} class="pv-gap" style={{ height: `${gap}px` }} />);
  return (
    <div class="pv-doc" ref={docRef}>
      {children}
    </div>
  );
}
