// The one toast on screen: a newer toast replaces the older at once and runs
// its own timer; there is no queue.
import { useCallback, useEffect, useRef, useState } from "preact/hooks";

export interface Toast {
  id: number;
  message: string;
  actionLabel?: string;
  onAction?: () => void;
  durationMs: number;
}

export interface ToastOptions {
  actionLabel?: string;
  onAction?: () => void;
  durationMs?: number;
}

export type ShowToast = (message: string, options?: ToastOptions) => void;

export function toast_duration(options?: ToastOptions): number {
  if (options?.durationMs !== undefined) return options.durationMs;
  return options?.actionLabel ? 5000 : 2200;
}

export function useToast() {
  const [toast, setToast] = useState<Toast | null>(null);
  const counter = useRef(0);
  const show_toast = useCallback<ShowToast>((message, options) => {
    counter.current += 1;
    setToast({
      id: counter.current,
      message,
      actionLabel: options?.actionLabel,
      onAction: options?.onAction,
      durationMs: toast_duration(options),
    });
  }, []);
  const dismiss_toast = useCallback(() => setToast(null), []);
  useEffect(() => {
    if (!toast) return;
    const timer = setTimeout(() => setToast(null), toast.durationMs);
    return () => clearTimeout(timer);
  }, [toast]);
  return { toast, show_toast, dismiss_toast };
}
