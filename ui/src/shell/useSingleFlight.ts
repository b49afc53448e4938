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
