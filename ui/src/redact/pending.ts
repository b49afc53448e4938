// The sign of a redaction under way: whether a request is out, and which
// documents wait for it. The sign shows only once a request has been out for
// a moment, so that quick answers to keystrokes do not make it flicker.
import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import type { RedactQueueDoc } from "./queue_logic";

// How long a request is out before the sign shows (ms).
export const PENDING_SIGN_DELAY_MS = 250;

export const PENDING_TEXT = "脱敏中…";

// Counts requests out; `track` wraps one request's promise. `shown` turns
// true once one has been out for PENDING_SIGN_DELAY_MS, false as soon as none
// is; a request answered sooner renders nothing.
export function useRequestsOut() {
  const out = useRef(0);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const [shown, setShown] = useState(false);
  const track = useCallback(<T>(promise: Promise<T>): Promise<T> => {
    if (out.current++ === 0) timer.current = setTimeout(() => setShown(true), PENDING_SIGN_DELAY_MS);
    const done = () => {
      if (--out.current > 0) return;
      if (timer.current !== null) clearTimeout(timer.current);
      timer.current = null;
      setShown(false);
    };
    promise.then(done, done);
    return promise;
  }, []);
  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );
  return { shown, track };
}

// The documents that wait for an answer: those whose text has none while a request is out.
export function pending_docs(
  docs: ReadonlyArray<RedactQueueDoc>,
  answeredText: Readonly<Record<string, string>>,
  shown: boolean,
): ReadonlySet<string> {
  if (!shown) return NO_DOCS;
  return new Set(docs.filter((d) => answeredText[d.id] !== d.content).map((d) => d.id));
}
const NO_DOCS: ReadonlySet<string> = new Set();
