// The quick clipboard sheet: the text read from the clipboard, in the mode
// the sheet was opened in. Its live preview and write-back build on this.
import { Sheet } from "./Sheet";

export interface QuickClipboardSheetProps {
  mode: "redact" | "restore";
  inputText: string;
  onChangeMode: (mode: "redact" | "restore") => void;
  onChangeInput: (text: string) => void;
  onClose: () => void;
}

export function QuickClipboardSheet(p: QuickClipboardSheetProps) {
  return (
    <Sheet title="剪贴板速脱 / 速还" onClose={p.onClose} width={820} testId="quick-sheet" dataMode={p.mode}>
      <div class="seg-control quick-modes" role="tablist">
        <button
          type="button"
          role="tab"
          aria-selected={p.mode === "redact"}
          class={`seg-tab${p.mode === "redact" ? " active" : ""}`}
          onClick={() => p.onChangeMode("redact")}
        >
          剪贴板速脱
        </button>
        <button
          type="button"
          role="tab"
          aria-selected={p.mode === "restore"}
          class={`seg-tab${p.mode === "restore" ? " active" : ""}`}
          onClick={() => p.onChangeMode("restore")}
        >
          剪贴板速还
        </button>
      </div>
      <textarea
        class="quick-input"
        data-testid="quick-input"
        aria-label={p.mode === "redact" ? "剪贴板原文（可直接粘贴修改）" : "剪贴板 AI 返回稿"}
        value={p.inputText}
        onInput={(e) => p.onChangeInput(e.currentTarget.value)}
      />
    </Sheet>
  );
}
