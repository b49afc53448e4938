// The frame every modal sheet shares: a dimming backdrop, the dialog box with
// its title and "✕". A click on the backdrop, "✕" and Escape close it; clicks
// inside the box stay there. The box takes the focus and keeps Tab inside.
import type { ComponentChildren } from "preact";
import { useId, useLayoutEffect, useRef } from "preact/hooks";
import { backdrop_closes, is_top_modal, useModalFocus } from "../shell/modal_focus";
import { key_name } from "../shell/keys";

export interface SheetProps {
  title: ComponentChildren;
  onClose: () => void;
  width?: number;
  children: ComponentChildren;
  headerExtra?: ComponentChildren;
  testId?: string;
  dataMode?: string;
  footer?: ComponentChildren;
  // A label of its own; otherwise the dialog is labelled by its title.
  ariaLabel?: string;
  // A class of its own beside "sheet", for a sheet with its own size and layout.
  className?: string;
  // The accessible name of "✕" ("关闭" when not given).
  closeLabel?: string;
}

export function Sheet(p: SheetProps) {
  const box = useRef<HTMLDivElement>(null);
  const titleId = useId();
  const close = useRef(p.onClose);
  close.current = p.onClose;
  // Listening from the render that shows the sheet: a key pressed at once
  // after it opens must not reach the page behind it.
  useLayoutEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      // Only the top sheet closes: a sheet opened over this one (the quick
      // sheet from its shortcut) takes the key first.
      if (key_name(e) === "Escape" && is_top_modal(box.current)) {
        e.preventDefault();
        e.stopImmediatePropagation();
        close.current();
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);
  // A field inside that took the focus on opening keeps it.
  useModalFocus(box, true);
  return (
    <div class="sheet-backdrop" onClick={(e) => backdrop_closes(e) && p.onClose()}>
      <div
        ref={box}
        class={p.className ? `sheet ${p.className}` : "sheet"}
        role="dialog"
        aria-modal="true"
        aria-labelledby={p.ariaLabel ? undefined : titleId}
        aria-label={p.ariaLabel}
        tabIndex={-1}
        data-testid={p.testId}
        data-mode={p.dataMode}
        style={p.width ? { width: `${p.width}px` } : undefined}
        onClick={(e) => e.stopPropagation()}
      >
        <header class="sheet-header">
          <span class="sheet-title" id={titleId}>{p.title}</span>
          {p.headerExtra}
          <button type="button" class="sheet-close" aria-label={p.closeLabel ?? "关闭"} onClick={() => p.onClose()}>
            ✕
          </button>
        </header>
        <div class="sheet-body">{p.children}</div>
        {p.footer && <footer class="sheet-footer">{p.footer}</footer>}
      </div>
    </div>
  );
}
