// The rules tab ("脱敏与还原") and the security tab ("安全与数据") of the
// preferences sheet, with the software-update section.
import { shortcut_label } from "../sheets/quick_logic";
import { ProgressBox, RadioGroup, SettingRow } from "./controls";
import type { SettingsSheetProps } from "./SettingsSheet";
import { update_check_disabled, update_check_label, update_download_text } from "./settings_logic";

function Check(p: { label: string; checked: boolean; disabled?: boolean; onChange?: (on: boolean) => void }) {
  return (
    <input
      type="checkbox"
      aria-label={p.label}
      checked={p.checked}
      disabled={p.disabled}
      onChange={(e) => p.onChange?.(e.currentTarget.checked)}
    />
  );
}

export function RulesTab(p: SettingsSheetProps) {
  const shortcut = shortcut_label(p.globalShortcut, navigator.userAgent);
  const shortcutTitle = `全局快捷键唤起「剪贴板速脱」（${shortcut}）`;
  return (
    <>
      <SettingRow title="占位符括号样式" text="默认六角括号抗 AI 改写能力更强，可按处室习惯切换方头括号。">
        <select
          class="dict-select"
          aria-label="占位符括号样式"
          value={p.placeholderStyle === "lenticular" ? "lenticular" : "hex"}
          onChange={(e) => p.onChangePlaceholderStyle(e.currentTarget.value as "hex" | "lenticular")}
        >
          <option value="hex">〔企01〕（推荐）</option>
          <option value="lenticular">【企01】</option>
        </select>
      </SettingRow>
      <SettingRow
        title="金额仅脱数字、保留“万元/亿元”量词"
        text="防止 AI 改写后还原出现“4850万元万元”叠词，默认强制开启。"
      >
        <Check label="金额仅脱数字、保留“万元/亿元”量词" checked disabled />
      </SettingRow>
      <SettingRow
        title="将本地模型新发现词自动加入词库"
        text="默认关闭（推荐在预览区底部人工勾选收纳）。开启后自动词条将带“模型自动”标签。"
      >
        <Check label="将本地模型新发现词自动加入词库" checked={p.autoAddModelTerms} onChange={p.onToggleAutoAddModelTerms} />
      </SettingRow>
      <SettingRow title="复制时默认附带防改写提示" text="在复制脱敏文本末尾追加一行提示，告知外部 AI 原样保留占位标记。">
        <Check label="复制时默认附带防改写提示" checked={p.appendGuardPrompt} onChange={p.onToggleAppendGuard} />
      </SettingRow>
      <SettingRow
        title={shortcutTitle}
        text="在任意软件复制文本后，按全局快捷键或点击系统托盘图标即可极速脱敏并写回剪贴板。"
      >
        <Check label={shortcutTitle} checked={p.globalShortcutEnabled} onChange={p.onToggleGlobalShortcut} />
      </SettingRow>
    </>
  );
}

function UpdateSection(p: SettingsSheetProps) {
  const s = p.updateStatus;
  const strict = p.strictOfflineMode;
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
          disabled={update_check_disabled(s.kind, strict)}
          title={strict ? "已由严格纯离线模式禁用，关闭后可手动检查更新" : "向官方更新清单检查新版本"}
          onClick={p.onCheckForUpdate}
        >
          {update_check_label(s.kind)}
        </button>
      </div>
      <SettingRow
        title="启动时自动检测更新"
        text={
          strict
            ? "当前已开启严格纯离线模式，软件自动更新已禁用（零外网请求）。关闭严格纯离线模式后可恢复自动检测。"
            : "启动后静默检查并后台下载经 Ed25519 签名校验的新版本，就绪后顶部轻量提示，不打断当前脱敏会话。"
        }
      >
        <Check label="启动时自动检测更新" checked={p.autoCheckUpdates} disabled={strict} onChange={p.onToggleAutoCheckUpdates} />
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

export function SecurityTab(p: SettingsSheetProps) {
  const dir = p.exportDirInfo;
  return (
    <>
      <SettingRow
        title="严格纯离线模式"
        text="开启后彻底禁止应用内模型在线下载与软件自动更新，软件零网络请求；扩展模型仅支持通过「手动导入」安装。"
      >
        <Check label="严格纯离线模式" checked={p.strictOfflineMode} onChange={p.onToggleStrictOffline} />
      </SettingRow>
      <UpdateSection {...p} />
      <SettingRow title="外观主题" text="默认跟随系统深浅色，支持无闪烁即时切换。">
        <RadioGroup
          name="theme-mode"
          value={p.themeMode}
          options={[
            ["system", "跟随系统"],
            ["light", "浅色"],
            ["dark", "深色"],
          ]}
          onChange={(v) => p.onChangeThemeMode(v as "system" | "light" | "dark")}
        />
      </SettingRow>
      <SettingRow
        title="内存零落盘保障"
        text="文档队列与还原映射仅驻留当前会话内存，关闭软件即自动销毁，不在磁盘留存明文历史。"
      >
        <span class="pill pill-ok">默认生效</span>
      </SettingRow>
      <SettingRow title="本地离线模型目录" text="~/.tredaction/models（可将内网 U 盘离线包放入该目录）">
        <button type="button" class="btn btn-small" onClick={p.onOpenModelsDir}>
          打开目录
        </button>
      </SettingRow>
      <div class="export-dir-block">
        <SettingRow
          title="导出后自动打开所在文件夹"
          text="在 macOS Finder 或 Windows 资源管理器中高亮选中导出文件，方便直接拖拽分享。"
        >
          <Check label="导出后自动打开所在文件夹" checked={p.autoOpenFolder} onChange={p.onToggleAutoOpenFolder} />
        </SettingRow>
        <div class="export-dir-panel" data-testid="export-dir-panel">
          <div class="export-dir-head">
            <span class="setting-title">默认导出目录</span>
            {dir.isCustom && <span class="pill pill-accent">已自定义</span>}
            <span class="spacer" />
            <button type="button" class="btn btn-small" onClick={p.onOpenExportDir}>
              打开目录
            </button>
            <button type="button" class="btn btn-small" onClick={p.onChangeExportDir}>
              更换目录
            </button>
            {dir.isCustom && (
              <button type="button" class="btn btn-small" onClick={p.onResetExportDir}>
                恢复默认
              </button>
            )}
          </div>
          <div class="export-dir-path" title={dir.effectiveDir} data-testid="export-dir-path">
            {dir.effectiveDir}
          </div>
          <div class="setting-text">
            自动按用途分目录保存：<code>已脱敏</code> / <code>已还原</code> / <code>映射与词库</code>
            （同名文件自动编号，不覆盖旧稿）
          </div>
        </div>
      </div>
      <SettingRow title="导出处室共享配置包 (.toml)" text="包含当前白名单与本单位必脱词库，不含任何业务文档或映射明细。">
        <button type="button" class="btn btn-small" onClick={p.onExportDepartmentToml}>
          导出配置包 (.toml)
        </button>
      </SettingRow>
    </>
  );
}
