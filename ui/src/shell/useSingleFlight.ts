// One run at a time of an action that writes files or stored data: a call
// while it runs (the second click of a double click, a repeated shortcut) is
// ignored. `busy` is for the controls, which show it disabled meanwhile; the
// guard itself reads a ref, so a call in the same frame as the first is
// ignored too.
import { useCallback, useRef, useState } from "preact/hooks";

export function useSingleFlight() {
  const running = useRef(false);
  const [busy, setBusy] = useState(false);
  const run = useCallback(async (action: () => Promise<void>): Promise<void> => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    try {
      await action();
    } finally {
      running.current = false;
      setBusy(false);
    }
  }, []);
  return { busy, run };
}

// A click handler that acts on the first click of a double click only. The
// second click comes with `detail` 2, and after a quick action it may come
// when the run has already ended, which the guard above cannot see.
export function first_click<E extends MouseEvent>(action: (e: E) => void): (e: E) => void {
  return (e) => {
    if (e.detail > 1) return;
    action(e);
  };
}
