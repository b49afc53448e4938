// A reference that always holds the newest value, for handlers, timers and
// subscriptions made earlier than the render that reads them.
import { useRef } from "preact/hooks";

export function useLatest<T>(value: T): { readonly current: T } {
  const ref = useRef(value);
  ref.current = value;
  return ref;
}
