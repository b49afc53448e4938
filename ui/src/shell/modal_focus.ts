// Keyboard focus of modal dialogs. An open modal takes the focus and keeps
// Tab and Shift+Tab inside itself until it closes; then the focus goes back
// to where it was, or, when that control is gone, to the main field of the
// view (marked data-main-field). Modals stack: only the one opened last holds
// the keys.
import { useLayoutEffect, useRef } from "preact/hooks";
import type { RefObject } from "preact";
import { key_name } from "./keys";

const FOCUSABLE = "button, input, select, textarea, [href], [tabindex]";

// The elements Tab may reach inside `box`: enabled controls, links and
// elements with a tab index other than -1, when rendered.
export function focusables(box: HTMLElement): HTMLElement[] {
  return Array.from(box.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
    (e) =>
      !(e as HTMLButtonElement).disabled &&
      e.getAttribute("tabindex") !== "-1" &&
      e.getClientRects().length > 0,
  );
}

// Whether a modal dialog is open anywhere in the page: page-wide keys rest then.
export function modal_open(): boolean {
  return typeof document !== "undefined" && document.querySelector('[aria-modal="true"]') !== null;
}

// Whether a click on a modal's backdrop closes the modal: not the second
// click of a double click, which was aimed at the control that opened it.
export function backdrop_closes(e: MouseEvent): boolean {
  return e.detail < 2;
}

const stack: HTMLElement[] = [];

// Whether `el` is the modal opened last, the one Escape closes: one press
// closes one modal, the top one, whatever order their listeners run in.
export function is_top_modal(el: HTMLElement | null): boolean {
  return el !== null && stack[stack.length - 1] === el;
}

function on_tab(e: KeyboardEvent) {
  const box = stack[stack.length - 1];
  if (key_name(e) !== "Tab" || !box || !box.isConnected) return;
  const items = focusables(box);
  const active = document.activeElement;
  if (items.length === 0) {
    e.preventDefault();
    box.focus();
    return;
  }
  const first = items[0];
  const last = items[items.length - 1];
  if (!box.contains(active)) {
    e.preventDefault();
    (e.shiftKey ? last : first).focus();
  } else if (e.shiftKey && (active === first || active === box)) {
    e.preventDefault();
    last.focus();
  } else if (!e.shiftKey && active === last) {
    e.preventDefault();
    first.focus();
  }
}

// While `active`, the element behind `box` is the topmost modal: it takes the
// focus (`initial()`, else the box itself unless the focus is already inside)
// and holds Tab; on closing the focus returns to the element that had it.
export function useModalFocus(box: RefObject<HTMLElement>, active: boolean, initial?: () => HTMLElement | null) {
  const first = useRef(initial);
  first.current = initial;
  useLayoutEffect(() => {
    const el = box.current;
    if (!active || !el) return;
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    stack.push(el);
    if (stack.length === 1) window.addEventListener("keydown", on_tab, true);
    if (!el.contains(document.activeElement)) (first.current?.() ?? el).focus();
    return () => {
      const at = stack.lastIndexOf(el);
      if (at >= 0) stack.splice(at, 1);
      if (stack.length === 0) window.removeEventListener("keydown", on_tab, true);
      const now = document.activeElement;
      const lost = now === null || now === document.body || el.contains(now) || !now.isConnected;
      if (!lost) return;
      // Back to where the focus was; into the modal below when it was
      // elsewhere; to the view's main field when it was nowhere or is gone.
      const below = stack[stack.length - 1];
      const back = before?.isConnected && before !== document.body ? before : null;
      if (back && (!below || below.contains(back))) back.focus();
      else if (below) below.focus();
      else document.querySelector<HTMLElement>("[data-main-field]")?.focus();
    };
  }, [active]);
}
