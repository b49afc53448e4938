// The rules tab ("脱敏与还原") of the preferences sheet: placeholder style,
// the fixed amount-unit rule, the automatic intake, the guard note and the
// global shortcut.
import { shortcut_label } from "../sheets/quick_logic";
import { Check, SettingRow } from "./controls";
import type { SettingsSheetProps } from "./SettingsSheet";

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
