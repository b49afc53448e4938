// The source editor: the active document's text, read-only for loaded Word
// and Excel files until converted to a plain-text copy. A long text is edited
// through a window of the lines near the view (WindowedText).
import { useLayoutEffect, useMemo, useRef } from "preact/hooks";
import { is_read_only, type RedactQueueDoc } from "./queue_logic";
import { ReadOnlyBar } from "./ReadOnlyBar";
import { count_lines, WINDOW_FROM_LINES, WindowedText } from "./WindowedText";

export interface SourceEditorProps {
  doc: RedactQueueDoc | null;
  queueEmpty: boolean;
  onChange: (id: string, text: string) => void;
  onConvert: (id: string) => void;
  onCopyOriginal: () => void;
}

export function SourceEditor({ doc, queueEmpty, onChange, onConvert, onCopyOriginal }: SourceEditorProps) {
  const readOnly = !!doc && is_read_only(doc);
  const content = doc?.content ?? "";
  const windowed = useMemo(() => content.length > WINDOW_FROM_LINES && count_lines(content) > WINDOW_FROM_LINES, [content]);
  // The caret after the last edit, read by the next render only: an edit that
  // takes the text across WINDOW_FROM_LINES (a long paste) swaps the editor,
  // and the one that takes over gets the focus and the caret.
  const handoff = useRef<number | null>(null);
  const caret = handoff.current;
  const plainRef = useRef<HTMLTextAreaElement>(null);
  const wasWindowed = useRef(windowed);
  useLayoutEffect(() => {
    handoff.current = null;
    if (wasWindowed.current === windowed) return;
    wasWindowed.current = windowed;
    // WindowedText takes the caret as it mounts.
    const area = plainRef.current;
    if (windowed || caret === null || !area) return;
    area.focus();
    area.setSelectionRange(caret, caret);
  });
  const common = {
    "data-main-field": "",
    "aria-label": "原文编辑",
    spellcheck: false,
    disabled: !doc,
    placeholder: queueEmpty ? "拖入文档至左侧，或点击「从剪贴板新建速脱」立即开始..." : "编辑或粘贴当前文档内容...",
  };
  return (
    <section class="pane editor-pane" aria-label="原文">
      <header class="pane-header">
        <span class="pane-title" title={doc?.name}>
          原文 · {doc ? <bdi>{doc.name}</bdi> : "未选择文档"}
        </span>
        <span class="pane-meta">{doc ? doc.content.length : 0} 字</span>
      </header>
      {readOnly && doc && <ReadOnlyBar onConvert={() => onConvert(doc.id)} />}
      {doc && windowed ? (
        <WindowedText
          key={doc.id}
          text={content}
          caret={caret}
          readOnly={readOnly}
          onChange={(text, at) => {
            handoff.current = at;
            onChange(doc.id, text);
          }}
          textareaProps={common}
        />
      ) : (
        <textarea
          class="editor-text"
          ref={plainRef}
          {...common}
          value={content}
          readOnly={readOnly}
          onInput={(e) => {
            handoff.current = e.currentTarget.selectionStart;
            if (doc) onChange(doc.id, e.currentTarget.value);
          }}
        />
      )}
      <footer class="pane-footer">
        <span class="pane-hint">
          {readOnly
            ? "导出按原文件 XML 上下文安全替换（保留公式、批注、样式并清理作者元数据）"
            : "纯文本 / Markdown 导出将输出您当前编辑后的脱敏文本"}
        </span>
        <button type="button" class="btn btn-small" disabled={!doc} onClick={onCopyOriginal}>
          复制原文
        </button>
      </footer>
    </section>
  );
}
