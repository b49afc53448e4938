// The software-update section of the security tab: version, strict-mode
// pill, the check button, the automatic-check switch and the status block.
import { Check, ProgressBox, SettingRow } from "./controls";
import type { SettingsSheetProps } from "./SettingsSheet";
import { update_check_disabled, update_check_label, update_download_text, update_service_missing } from "./settings_logic";

export function UpdateSection(p: SettingsSheetProps) {
  const s = p.updateStatus;
  const strict = p.strictOfflineMode;
  const missing = update_service_missing(s);
  return (
    <section class="update-section" data-testid="update-section" data-kind={s.kind}>
      <div class="update-head">
        <span class="setting-title">软件更新</span>
        <span class="pill pill-muted">当前版本 v{p.appVersion}</span>
        {strict && <span class="pill pill-ok">严格纯离线 · 已禁用联网更新</span>}
        <span class="spacer" />
        <button
          type="button"
          class="btn btn-small"
          disabled={missing || update_check_disabled(s.kind, strict)}
          title={
            missing
              ? "此版本未配置更新服务"
              : strict
                ? "已由严格纯离线模式禁用，关闭后可手动检查更新"
                : "向官方更新清单检查新版本"
          }
          onClick={p.onCheckForUpdate}
        >
          {update_check_label(s.kind)}
        </button>
      </div>
      <SettingRow
        title="启动时自动检测更新"
        text={
          missing
            ? "此版本未配置更新服务，启动时不会检测更新，也不会发出任何更新请求。"
            : strict
              ? "当前已开启严格纯离线模式，软件自动更新已禁用（零外网请求）。关闭严格纯离线模式后可恢复自动检测。"
              : "启动后静默检查并后台下载经 Ed25519 签名校验的新版本，就绪后顶部轻量提示，不打断当前脱敏会话。"
        }
      >
        <Check
          label="启动时自动检测更新"
          checked={p.autoCheckUpdates}
          disabled={strict || missing}
          onChange={p.onToggleAutoCheckUpdates}
        />
      </SettingRow>
      <UpdateStatusBlock {...p} />
    </section>
  );
}

function UpdateStatusBlock(p: SettingsSheetProps) {
  const s = p.updateStatus;
  switch (s.kind) {
    case "checking":
      return <div class="update-note">正在检查新版本…</div>;
    case "downloading": {
      const d = update_download_text(s);
      return <ProgressBox percent={d.percent} text={d.text} detail={d.sizes} />;
    }
    case "ready_to_install": {
      const notes = String(s.notes ?? "").trim();
      return (
        <div class="update-ready">
          <div class="update-ready-row">
            <div class="setting-main">
              <div class="setting-title">发现新版本 v{s.version ?? ""} 并已下载就绪</div>
              <div class="setting-text">已完成 Ed25519 签名校验，重启应用即可完成覆盖安装。</div>
            </div>
            <button type="button" class="btn btn-primary btn-small" disabled={p.installingUpdate} onClick={p.onInstallReadyUpdate}>
              {p.installingUpdate ? "正在重启更新…" : "立即重启更新"}
            </button>
          </div>
          {notes !== "" && <div class="update-notes">{notes}</div>}
        </div>
      );
    }
    case "up_to_date":
      return <div class="update-note ok">当前已是最新版本（v{p.appVersion}）</div>;
    case "blocked_by_offline_mode":
      return <div class="update-note">已开启严格纯离线模式，自动更新检查已拦截。</div>;
    case "error":
      if (update_service_missing(s)) {
        return (
          <div class="update-note" data-testid="update-service-missing">
            此版本未配置更新服务：不会检查或下载更新，软件更新请向发布方获取新的安装包。
          </div>
        );
      }
      return (
        <div class="error-box" role="alert">
          <span class="error-text">{String(s.message ?? "")}</span>
          {!p.strictOfflineMode && (
            <button type="button" class="btn btn-small" onClick={p.onCheckForUpdate}>
              重试
            </button>
          )}
        </div>
      );
    default:
      return null;
  }
}
