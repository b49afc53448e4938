// The frame every modal sheet shares: a dimming backdrop, the dialog box with
// its title and "✕". A click on the backdrop, "✕" and Escape close it; clicks
// inside the box stay there.
import type { ComponentChildren } from "preact";
import { useEffect, useRef } from "preact/hooks";

export interface SheetProps {
  title: ComponentChildren;
  onClose: () => void;
  width?: number;
  children: ComponentChildren;
  headerExtra?: ComponentChildren;
  testId?: string;
  dataMode?: string;
}

export function Sheet(p: SheetProps) {
  const box = useRef<HTMLDivElement>(null);
  const close = useRef(p.onClose);
  close.current = p.onClose;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        e.stopPropagation();
        close.current();
      }
    };
    window.addEventListener("keydown", onKey, true);
    box.current?.focus();
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);
  return (
    <div class="sheet-backdrop" onClick={() => p.onClose()}>
      <div
        ref={box}
        class="sheet"
        role="dialog"
        aria-modal="true"
        tabIndex={-1}
        data-testid={p.testId}
        data-mode={p.dataMode}
        style={p.width ? { width: `${p.width}px` } : undefined}
        onClick={(e) => e.stopPropagation()}
      >
        <header class="sheet-header">
          <span class="sheet-title">{p.title}</span>
          {p.headerExtra}
          <button type="button" class="sheet-close" aria-label="关闭" onClick={() => p.onClose()}>
            ✕
          </button>
        </header>
        <div class="sheet-body">{p.children}</div>
      </div>
    </div>
  );
}
