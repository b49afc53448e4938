// The security tab ("安全与数据") of the preferences sheet: strict offline
// mode, software updates, theme, the models folder, the export folder and the
// department word-list export.
import { Check, RadioGroup, SettingRow } from "./controls";
import type { SettingsSheetProps } from "./SettingsSheet";
import { UpdateSection } from "./UpdateSection";
import { reveal_folder_text } from "../shell/desktop";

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
          text={reveal_folder_text()}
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
