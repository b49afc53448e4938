// Escape for an open overlay: while `active`, the key runs `onEscape` with its
// default suppressed. In the capture phase (the default) the overlay takes the
// key ahead of the page and other listeners; in the bubble phase it gets only
// what nothing above it took. A modal passes its box: it takes the key only
// while it is the top modal, and leaves it to the one above it otherwise.
import type { RefObject } from "preact";
import { useLayoutEffect, useRef } from "preact/hooks";
import { is_top_modal } from "./modal_focus";
import { key_name } from "./keys";

export function useEscapeKey(active: boolean, onEscape: () => void, capture = true, modal?: RefObject<HTMLElement>) {
  const handler = useRef(onEscape);
  handler.current = onEscape;
  // From the render that opens the overlay on, not one frame later.
  useLayoutEffect(() => {
    if (!active) return;
    const onKey = (e: KeyboardEvent) => {
      if (key_name(e) !== "Escape" || (modal && !is_top_modal(modal.current))) return;
      e.preventDefault();
      if (capture) e.stopImmediatePropagation();
      handler.current();
    };
    window.addEventListener("keydown", onKey, capture);
    return () => window.removeEventListener("keydown", onKey, capture);
  }, [active, capture]);
}
