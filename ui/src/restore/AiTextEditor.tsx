// The editor of the text the outside AI returned; typing with no active
// document starts a new pasted document. A loaded Word or Excel file is
// exported by rebuilding it, so its text is read-only until converted to a
// plain-text copy.
import { is_read_only } from "../redact/queue_logic";
import { ReadOnlyBar } from "../redact/ReadOnlyBar";
import type { RestoreQueueDoc } from "./restore_logic";

export function AiTextEditor({ doc, onChange, onCreate, onConvert, onResetDemo }: {
  doc: RestoreQueueDoc | null;
  onChange: (id: string, text: string) => void;
  onCreate: (text: string) => void;
  onConvert: (id: string) => void;
  onResetDemo: () => void;
}) {
  const readOnly = !!doc && is_read_only(doc);
  return (
    <section class="pane editor-pane" aria-label="AI 返回稿">
      <header class="pane-header">
        <span class="pane-title" title={doc?.name}>
          AI 返回稿 · {doc ? <bdi>{doc.name}</bdi> : "可直接粘贴文本"}
        </span>
        <span class="pane-meta">支持粘贴或拖入还原</span>
      </header>
      {readOnly && doc && <ReadOnlyBar onConvert={() => onConvert(doc.id)} />}
      <textarea
        class="editor-text"
        data-main-field=""
        aria-label="AI 返回稿编辑"
        spellcheck={false}
        value={doc?.aiText ?? ""}
        readOnly={readOnly}
        placeholder="直接粘贴外部 AI 修改后的文本（空队列时粘贴将自动新建待还原稿），或在左侧拖入 AI 返回文档..."
        onInput={(e) => {
          const text = e.currentTarget.value;
          if (doc) onChange(doc.id, text);
          else onCreate(text);
        }}
      />
      <footer class="pane-footer">
        <span class="pane-hint">尝试把任意 〔企01〕 改成 [企01] 查看自动召回</span>
        <button type="button" class="btn btn-small" onClick={onResetDemo}>
          重置演示稿
        </button>
      </footer>
    </section>
  );
}
