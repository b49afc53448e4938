// Keys named alike in every engine.
import assert from "node:assert/strict";
import { test } from "node:test";
import { key_name } from "../../../ui/src/shell/keys";

test("a press is named by its key, and by its code when the engine leaves it unnamed", () => {
  const cases: [string, string, string][] = [
    // key, code, name
    ["Tab", "Tab", "Tab"],
    ["Unidentified", "Tab", "Tab"], // WebKitGTK's Shift+Tab
    ["", "Tab", "Tab"],
    ["Unidentified", "Enter", "Enter"],
    ["Unidentified", "NumpadEnter", "Enter"],
    ["Unidentified", "Escape", "Escape"],
    ["Esc", "Escape", "Escape"],
    ["Unidentified", "Space", " "],
    ["Unidentified", "ArrowDown", "ArrowDown"],
    ["Unidentified", "KeyA", "Unidentified"],
    // A name given wins over the code: an input method's press acts on nothing,
    // and a remapped key keeps what it types.
    ["Process", "Enter", "Process"],
    ["a", "KeyQ", "a"],
  ];
  for (const [key, code, name] of cases) assert.equal(key_name({ key, code }), name, `${key} ${code}`);
});
