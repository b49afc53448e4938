// Asks for the key file's passphrase before the session's mapping table is
// written to an encrypted key file, or before a key file is chosen and read.
// The passphrase lives only in this sheet's state and goes to the caller
// trimmed; the field asks the browser not to remember it.
import { useEffect, useRef, useState } from "preact/hooks";
import { Sheet } from "./Sheet";
import { key_name } from "../shell/keys";

export type PassphraseSheetMode = "export" | "import";

const TEXTS: Record<PassphraseSheetMode, { title: string; explain: string; placeholder: string; confirm: string }> = {
  export: {
    title: "设置 .qmap 还原钥匙口令",
    explain: "使用 Argon2id + AES-256-GCM 本地加密当前会话映射表，跨天还原时需输入相同口令。",
    placeholder: "输入本地加密口令...",
    confirm: "加密导出",
  },
  import: {
    title: "输入 .qmap 还原钥匙口令",
    explain: "请输入导出该 .qmap 文件时设置的本地加密口令，随后选择本地 .qmap 文件解密载入。",
    placeholder: "输入还原钥匙口令...",
    confirm: "继续选择文件",
  },
};

export interface PassphraseSheetProps {
  mode: PassphraseSheetMode;
  onClose: () => void;
  onConfirm: (passphrase: string) => void;
}

export function PassphraseSheet(p: PassphraseSheetProps) {
  const [passphrase, setPassphrase] = useState("");
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => {
    setPassphrase("");
    field.current?.focus();
  }, [p.mode]);
  const t = TEXTS[p.mode];
  const trimmed = passphrase.trim();
  const confirm = () => {
    if (trimmed !== "") p.onConfirm(trimmed);
  };
  return (
    <Sheet
      title={t.title}
      onClose={p.onClose}
      width={440}
      testId="passphrase-sheet"
      dataMode={p.mode}
      footer={
        <>
          <button type="button" class="btn" onClick={p.onClose}>
            取消
          </button>
          <button type="button" class="btn btn-primary" disabled={trimmed === ""} onClick={confirm}>
            {t.confirm}
          </button>
        </>
      }
    >
      <p class="sheet-note">{t.explain}</p>
      <input
        ref={field}
        type="password"
        class="sheet-field"
        autocomplete="off"
        data-testid="passphrase-input"
        placeholder={t.placeholder}
        value={passphrase}
        onInput={(e) => setPassphrase(e.currentTarget.value)}
        onKeyDown={(e) => {
          if (key_name(e) === "Enter") {
            e.preventDefault();
            confirm();
          }
        }}
      />
    </Sheet>
  );
}
