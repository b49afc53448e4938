// The safety and liability statement. As the gate ("gate") it blocks the
// whole window until the user ticks the agreement and accepts, or ends the
// program; as an ordinary sheet ("view") it only shows the statement.
import { useEffect, useId, useLayoutEffect, useRef, useState } from "preact/hooks";
import { backdrop_closes, is_top_modal, useModalFocus } from "./modal_focus";
import { key_name } from "./keys";

export type DisclaimerMode = "gate" | "view";

export interface DisclaimerSheetProps {
  open: boolean;
  mode?: DisclaimerMode;
  onClose: () => void;
  onAccept: () => Promise<void>;
  // Resolves to whether the program is ending.
  onDisagree: () => Promise<boolean>;
}

export function DisclaimerSheet(p: DisclaimerSheetProps) {
  const mode: DisclaimerMode = p.mode ?? "view";
  const [agreed, setAgreed] = useState(false);
  const [notice, setNotice] = useState(false);
  const [accepting, setAccepting] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const check = useRef<HTMLInputElement>(null);
  const close = useRef(p.onClose);
  close.current = p.onClose;
  const titleId = useId();
  const hintId = useId();

  useModalFocus(box, p.open);
  // A fresh start whenever the sheet opens or changes its mode.
  useEffect(() => {
    setAgreed(false);
    setNotice(false);
    setAccepting(false);
    if (p.open && mode === "gate") (check.current ?? box.current)?.focus();
  }, [p.open, mode]);

  useLayoutEffect(() => {
    if (!p.open) return;
    const onKey = (e: KeyboardEvent) => {
      if (key_name(e) !== "Escape" || !is_top_modal(box.current)) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      if (mode === "view") close.current();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [p.open, mode]);

  if (!p.open) return null;
  const gate = mode === "gate";

  const accept = async () => {
    if (!agreed || accepting) return;
    setAccepting(true);
    try {
      await p.onAccept();
    } finally {
      setAccepting(false);
    }
  };

  const disagree = async () => {
    const ending = await p.onDisagree();
    if (!ending) setNotice(true);
  };

  return (
    <div
      class={gate ? "disclaimer-gate" : "sheet-backdrop"}
      data-testid="disclaimer-backdrop"
      onClick={(e) => {
        if (gate) e.stopPropagation();
        else if (backdrop_closes(e)) p.onClose();
      }}
    >
      <div
        ref={box}
        class="sheet disclaimer-sheet"
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
        data-testid="disclaimer-sheet"
        data-mode={mode}
        onClick={(e) => e.stopPropagation()}
      >
        <header class="sheet-header">
          <span class="sheet-title" id={titleId}>
            安全合规与免责声明
          </span>
          {!gate && (
            <button type="button" class="sheet-close" aria-label="关闭" onClick={() => p.onClose()}>
              ✕
            </button>
          )}
        </header>
        {/* On the gate the statement is a stop of its own in the Tab order,
            ahead of the box: Shift+Tab from the box lands there, not on the
            exit, which is only reached by going past acceptance. */}
        <div
          class="sheet-body disclaimer-body"
          tabIndex={gate ? 0 : undefined}
          role={gate ? "region" : undefined}
          aria-label={gate ? "免责声明全文" : undefined}
        >
          <p class="disclaimer-note">
            <b>纯本机离线说明：</b>本软件所有文档脱敏与还原均在本机离线完成，不会向任何外部服务器上传您的文档内容。
          </p>
          <ol class="disclaimer-list">
            <li>
              <b>辅助脱敏定位：</b>
              本软件为纯本机离线运行的辅助脱敏工具，受自然语言歧义、文档排版及复杂上下文影响，无法保证 100% 识别所有敏感信息。
            </li>
            <li>
              <b>人工复核义务：</b>
              用户在将脱敏结果外发或提交至外部 AI 平台前，必须逐项人工复核确认，并对最终外发内容承担全部安全与合规责任。
            </li>
            <li>
              <b>涉密红线禁区：</b>
              凡涉及国家秘密（绝密、机密、秘密）、工作秘密、内部资料及单位规定禁止出网的敏感文件，<b>不推荐使用本工具</b>
              ，严禁上传至任何外部网络或第三方 AI 服务。
            </li>
          </ol>
          <div class="disclaimer-warning">
            <b>特别提醒：任何文件，无论是脱敏还是还原，使用、提交或外发前，均须由使用者自行逐项核对并确认处理结果。</b>
            因使用本软件或其处理结果产生的任何问题及后果，由使用者自行承担，软件提供者在法律允许的范围内不承担责任。
          </div>
          {gate && (
            <label class="sheet-check disclaimer-agree">
              <input
                ref={check}
                type="checkbox"
                checked={agreed}
                onChange={(e) => {
                  const on = e.currentTarget.checked;
                  setAgreed(on);
                  if (on) setNotice(false);
                }}
              />
              我已阅读并同意上述免责声明
            </label>
          )}
          {gate && notice && (
            <div class="disclaimer-refused" role="alert">
              您未同意免责声明，无法进入主工作区。桌面客户端将直接退出；浏览器预览模式下请直接关闭当前标签页，或勾选同意后继续使用。
            </div>
          )}
        </div>
        <footer class={gate ? "sheet-footer gate-footer" : "sheet-footer"}>
          {gate ? (
            <>
              {/* Drawn right to left: Tab from the box reaches acceptance
                  first. Unticked it stays in the Tab order, unavailable and
                  saying why, so that Tab and Enter never reach the exit. */}
              <button
                type="button"
                class="btn btn-primary"
                aria-disabled={!agreed || accepting}
                aria-describedby={agreed ? undefined : hintId}
                onClick={() => void accept()}
              >
                同意并开始使用
              </button>
              {!agreed && (
                <span id={hintId} class="visually-hidden">
                  请先勾选“我已阅读并同意上述免责声明”
                </span>
              )}
              <button type="button" class="btn" onClick={() => void disagree()}>
                不同意并退出
              </button>
            </>
          ) : (
            <button type="button" class="btn btn-primary" onClick={() => p.onClose()}>
              我已知晓
            </button>
          )}
        </footer>
      </div>
    </div>
  );
}
