// Asks before an imported key replaces the session's mapping table where it
// gives tokens of the session other originals: text copied out earlier would
// then restore by the key.
import { Sheet } from "./Sheet";

export interface KeyImportSheetProps {
  // How many tokens of the session the key gives another original.
  changed: number;
  onClose: () => void;
  onConfirm: () => void;
}

export function key_import_question(changed: number): string {
  return `导入的钥匙与当前会话中 ${changed} 个标记的含义不同：导入后，此前复制出去的文本将按钥匙还原。`;
}

export function KeyImportSheet(p: KeyImportSheetProps) {
  return (
    <Sheet
      title="导入还原钥匙"
      onClose={p.onClose}
      width={440}
      testId="key-import-sheet"
      footer={
        <>
          <button type="button" class="btn" onClick={p.onClose}>
            取消
          </button>
          <button type="button" class="btn btn-primary" onClick={p.onConfirm}>
            继续导入
          </button>
        </>
      }
    >
      <p class="sheet-note" data-testid="key-import-question">
        {key_import_question(p.changed)}
      </p>
    </Sheet>
  );
}
