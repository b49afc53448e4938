// The pack sheet: create a project pack, or manage the active one (rename,
// export to or import from a JSON file, delete). Failures of the handlers
// appear in the sheet's error line; the sheet stays open.
import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { message_of } from "../shell/errors";
import type { ProfileSummary } from "../vocabulary/records";
import { Sheet } from "../sheets/Sheet";
import { key_name } from "../shell/keys";

export type ProfileModalMode = "create" | "manage";

export interface ProfileModalProps {
  mode: ProfileModalMode;
  activeProfile: ProfileSummary;
  onClose: () => void;
  onCreate: (name: string) => Promise<void>;
  onRename: (id: string, name: string) => Promise<void>;
  onDelete: (id: string) => Promise<void>;
  onExportJson: (id: string) => Promise<void>;
  onImportJson: () => Promise<void>;
}

export function ProfileModal(p: ProfileModalProps) {
  const a = p.activeProfile;
  const [name, setName] = useState("");
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const field = useRef<HTMLInputElement>(null);
  // Reset when the sheet opens in a mode, or when the pack it renames changes;
  // before the paint, so that no typing lands before the reset and is lost.
  // (A new pack list arriving while a name is typed for a new pack keeps it.)
  const subject = p.mode === "create" ? "" : `${a.id}\u0000${a.name}`;
  useLayoutEffect(() => {
    if (p.mode === "create") field.current?.focus();
    setName(p.mode === "create" ? "" : a.name);
    setError("");
    setBusy(false);
    setConfirmDelete(false);
  }, [p.mode, subject]);

  // Runs a handler busy; closes on success when asked to.
  const run = async (action: () => Promise<void>, closeAfter: boolean) => {
    setError("");
    setBusy(true);
    try {
      await action();
      setBusy(false);
      if (closeAfter) p.onClose();
    } catch (e) {
      setError(message_of(e));
      setBusy(false);
    }
  };
  const submit_name = () => {
    const trimmed = name.trim();
    if (p.mode === "create") {
      if (trimmed === "") setError("请输入项目或客户名称");
      else void run(() => p.onCreate(trimmed), true);
    } else if (trimmed === "") setError("名称不能为空");
    else void run(() => p.onRename(a.id, trimmed), true);
  };
  const nameInput = (
    <input
      class="sheet-field"
      data-testid="profile-name"
      maxLength={60}
      placeholder={p.mode === "create" ? "例如：华东电网改造项目、星海律师事务所" : undefined}
      ref={field}
      value={name}
      onInput={(e) => setName(e.currentTarget.value)}
      onKeyDown={(e) => {
        if (key_name(e) === "Enter") {
          e.preventDefault();
          submit_name();
        }
      }}
    />
  );

  if (p.mode === "create") {
    return (
      <Sheet
        title="新建项目 / 客户词库包"
        ariaLabel="新建项目词库包"
        onClose={p.onClose}
        testId="profile-modal"
        dataMode="create"
        footer={
          <>
            <button type="button" class="btn" onClick={p.onClose}>
              取消
            </button>
            <button type="button" class="btn btn-primary" disabled={busy} onClick={submit_name}>
              创建并切换
            </button>
          </>
        }
      >
        <p class="sheet-note">
          为特定客户或项目维护专属必脱词与白名单；脱敏时自动叠加「通用」基础词库，全量数据仅保存在本机。
        </p>
        <label class="profile-label">项目 / 客户名称</label>
        {nameInput}
        {error && <div class="profile-error" role="alert">{error}</div>}
      </Sheet>
    );
  }

  return (
    <Sheet
      title={<>管理词库包：<bdi>{a.name}</bdi></>}
      ariaLabel="管理当前词库包"
      onClose={p.onClose}
      testId="profile-modal"
      dataMode="manage"
    >
      <div class="profile-counts">
        <span>专属必脱词：{a.dictCount} 条</span>
        <span>专属白名单：{a.whitelistCount} 条</span>
      </div>
      {a.isDefault ? (
        <p class="sheet-note">「通用」为内置基础词库包，不可重命名或删除；所有项目词库包在脱敏时均自动叠加「通用」词库。</p>
      ) : (
        <section class="profile-section">
          <h4>重命名词库包</h4>
          <div class="dict-addrow">
            {nameInput}
            <button type="button" class="btn" disabled={busy} onClick={submit_name}>
              保存名称
            </button>
          </div>
        </section>
      )}
      <section class="profile-section">
        <h4>本地文件迁移（单文件 .json · 不上云）</h4>
        <div class="dict-addrow">
          <button
            type="button"
            class="btn"
            disabled={busy}
            onClick={() => {
              setError("");
              p.onExportJson(a.id).catch((e) => setError(message_of(e)));
            }}
          >
            导出当前词库包 (.json)
          </button>
          <button type="button" class="btn" disabled={busy} onClick={() => void run(p.onImportJson, true)}>
            导入词库包 (.json)
          </button>
        </div>
      </section>
      {!a.isDefault && (
        <section class="profile-section profile-danger">
          {confirmDelete ? (
            <div class="dict-addrow">
              <span>确认永久删除「<bdi>{a.name}</bdi>」？删除后将自动切回「通用」。</span>
              <button type="button" class="btn" onClick={() => setConfirmDelete(false)}>
                取消
              </button>
              <button type="button" class="btn btn-danger" disabled={busy} onClick={() => void run(() => p.onDelete(a.id), true)}>
                确认删除
              </button>
            </div>
          ) : (
            <button type="button" class="btn btn-danger-ghost" disabled={busy} onClick={() => setConfirmDelete(true)}>
              删除「<bdi>{a.name}</bdi>」词库包
            </button>
          )}
        </section>
      )}
      {error && <div class="profile-error" role="alert">{error}</div>}
    </Sheet>
  );
}
