// Which key a press was, as a browser names it. WebKitGTK names some presses
// "Unidentified" (Shift+Tab, which X sends as ISO_Left_Tab) while their code
// still tells the key; every handler that reads Tab, Enter, Escape, Space or
// the arrows asks key_name(), so that a press means the same in every engine.
// The code is read only for a press without a name: a key pressed while an
// input method composes keeps its own name ("Process") and acts on nothing.
const BY_CODE: Readonly<Record<string, string>> = {
  Tab: "Tab",
  Enter: "Enter",
  NumpadEnter: "Enter",
  Escape: "Escape",
  Space: " ",
  ArrowUp: "ArrowUp",
  ArrowDown: "ArrowDown",
  ArrowLeft: "ArrowLeft",
  ArrowRight: "ArrowRight",
};

export function key_name(e: Pick<KeyboardEvent, "key" | "code">): string {
  if (e.key === "Unidentified" || e.key === "" || e.key === undefined) return BY_CODE[e.code] ?? "Unidentified";
  return e.key === "Esc" ? "Escape" : e.key;
}
