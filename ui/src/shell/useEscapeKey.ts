// Escape for an open overlay: while `active`, the key runs `onEscape` with its
// default suppressed. In the capture phase (the default) the overlay takes the
// key ahead of the page and other listeners; in the bubble phase it gets only
// what nothing above it took.
import { useLayoutEffect, useRef } from "preact/hooks";

export function useEscapeKey(active: boolean, onEscape: () => void, capture = true) {
  const handler = useRef(onEscape);
  handler.current = onEscape;
  // From the render that opens the overlay on, not one frame later.
  useLayoutEffect(() => {
    if (!active) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      if (capture) e.stopImmediatePropagation();
      handler.current();
    };
    window.addEventListener("keydown", onKey, capture);
    return () => window.removeEventListener("keydown", onKey, capture);
  }, [active, capture]);
}
