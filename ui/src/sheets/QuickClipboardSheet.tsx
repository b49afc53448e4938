// The quick clipboard sheet: redacts a text taken from the clipboard, or
// restores an outside AI's reply to such a text, and writes the result back
// to the clipboard without touching the document queues. Every text is
// rendered as text.
import { useEffect, useRef } from "preact/hooks";
import type { DocRedactionResult, DocRestoreResult } from "../vocabulary/records";
import { Sheet } from "./Sheet";
import { write_back_label } from "../shell/desktop";
import { key_name } from "../shell/keys";
import { PENDING_TEXT } from "../redact/pending";

export interface QuickClipboardSheetProps {
  mode: "redact" | "restore";
  inputText: string;
  redactResult: DocRedactionResult | null;
  restoreResult: DocRestoreResult | null;
  cachedMappingCount: number;
  // The result shown does not yet answer the input: the write-back waits.
  waiting: boolean;
  shortcutLabel: string;
  onChangeMode: (mode: "redact" | "restore") => void;
  onChangeInput: (text: string) => void;
  onReadClipboard: () => void;
  onWriteBack: () => void;
  onClose: () => void;
}

const TEXTS = {
  redact: {
    inputLabel: "剪贴板原文（可直接粘贴修改）",
    placeholder: "粘贴或自动读取剪贴板中的敏感文本...",
    previewLabel: "脱敏结果预览",
    note: "写回剪贴板后会自动缓存本次映射，供 AI 回复后一键速还",
  },
  restore: {
    inputLabel: "剪贴板 AI 返回稿",
    placeholder: "粘贴或自动读取外部 AI 返回的含占位符文本...",
    previewLabel: "无损还原预览",
    note: "单遍无损还原，不污染正文",
  },
};

function Preview(p: QuickClipboardSheetProps) {
  if (p.mode === "redact") {
    if (!p.redactResult || p.inputText === "") return <span class="quick-waiting">等待剪贴板文本…</span>;
    return (
      <>
        {p.redactResult.segments.map((s, i) =>
          s.kind === "plain" ? (
            s.text
          ) : (
            <span key={i} class={`tok source-${s.source}`} title={`原文：${s.orig}`}>
              {s.token}
            </span>
          ),
        )}
      </>
    );
  }
  if (!p.restoreResult || p.inputText === "") {
    return (
      <span class="quick-waiting">
        {p.cachedMappingCount === 0
          ? "暂无速脱映射缓存，请先执行一次「剪贴板速脱」或批量脱敏。"
          : "等待粘贴 AI 返回稿…"}
      </span>
    );
  }
  return (
    <>
      {p.restoreResult.segments.map((s, i) =>
        s.kind === "plain" ? (
          s.text
        ) : s.kind === "restored" ? (
          <span key={i} class="tok-restored" title={`由 ${s.token} 还原`}>
            {s.orig}
          </span>
        ) : (
          <span key={i} class="tok-restored" title={`由 ${s.raw} 还原`}>
            {s.orig}
          </span>
        ),
      )}
    </>
  );
}

export function QuickClipboardSheet(p: QuickClipboardSheetProps) {
  const t = TEXTS[p.mode];
  const canWrite = p.inputText.trim() !== "";
  const latest = useRef(p);
  latest.current = p;
  // Enter writes back with Ctrl/Command held, or from outside a multi-line field.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (key_name(e) !== "Enter") return;
      const inTextArea = (e.target as Element | null)?.tagName === "TEXTAREA";
      if (!(e.ctrlKey || e.metaKey) && inTextArea) return;
      e.preventDefault();
      e.stopPropagation();
      if (latest.current.inputText.trim() !== "") latest.current.onWriteBack();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);
  const count =
    p.mode === "redact"
      ? `命中 ${p.inputText === "" ? 0 : (p.redactResult?.mappings.length ?? 0)} 处`
      : `还原 ${p.inputText === "" ? 0 : (p.restoreResult?.exactCount ?? 0)} 处`;
  return (
    <Sheet
      title="剪贴板速脱 / 速还"
      headerExtra={<span class="quick-shortcut">{p.shortcutLabel}</span>}
      onClose={p.onClose}
      width={820}
      testId="quick-sheet"
      dataMode={p.mode}
      footer={
        <>
          <span class="sheet-note">{t.note}</span>
          <span class="spacer" />
          <button type="button" class="btn" onClick={p.onClose}>
            关闭 (Esc)
          </button>
          <button
            type="button"
            class="btn btn-primary"
            disabled={!canWrite || p.waiting}
            aria-busy={canWrite && p.waiting}
            onClick={p.onWriteBack}
          >
            {canWrite && p.waiting ? (p.mode === "redact" ? PENDING_TEXT : "还原中…") : write_back_label()}
          </button>
        </>
      }
    >
      <div class="quick-top">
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
            剪贴板速还 ({p.cachedMappingCount} 条映射)
          </button>
        </div>
        <button type="button" class="btn btn-small" onClick={p.onReadClipboard}>
          重新读取剪贴板
        </button>
      </div>
      <div class="quick-columns">
        <div class="quick-col">
          <div class="quick-label">{t.inputLabel}</div>
          <textarea
            class="quick-input"
            data-testid="quick-input"
            aria-label={t.inputLabel}
            placeholder={t.placeholder}
            value={p.inputText}
            onInput={(e) => p.onChangeInput(e.currentTarget.value)}
          />
        </div>
        <div class="quick-col">
          <div class="quick-label">
            {t.previewLabel}
            <span class="quick-count" data-testid="quick-count">
              {count}
            </span>
          </div>
          <div class="quick-preview" data-testid="quick-preview">
            <Preview {...p} />
          </div>
        </div>
      </div>
    </Sheet>
  );
}
