// The preferences sheet: its frame with three tabs, and the models tab. The
// rules and security tabs are in PreferenceTabs.tsx. The sheet stays mounted
// while the page lives, so its own state (the download-source panel) outlives
// a closing; what it shows of models, settings and updates comes from the root.
import { useEffect, useRef, useState } from "preact/hooks";
import { Sheet } from "../sheets/Sheet";
import type { ModelEntry } from "../vocabulary/defaults";
import type { ExportDirInfo, InferenceBackendInfo, ModelDownloadProgress, UpdateStatus } from "../vocabulary/records";
import { RadioGroup, SettingRow } from "./controls";
import { ModelCard } from "./ModelCard";
import { RulesTab, SecurityTab } from "./PreferenceTabs";
import {
  check_custom_source,
  hardware_summary,
  listed_models,
  memory_estimate_mb,
  type HardwareInfo,
} from "./settings_logic";

export type SettingsTab = "models" | "rules" | "security";

export interface SettingsSheetProps {
  open: boolean;
  initialTab?: SettingsTab;
  onClose: () => void;
  // models tab
  strictOfflineMode: boolean;
  customModelSourceUrl: string | null;
  offlineModelEnabled: boolean;
  modelSelectMode: "single" | "multi";
  computePreference: "auto" | "cpu_only";
  hardwareInfo: HardwareInfo | null;
  models: ModelEntry[];
  activeInferenceBackends: InferenceBackendInfo[];
  downloadProgressMap: Record<string, ModelDownloadProgress>;
  onToggleOfflineModel: (on: boolean) => void;
  onChangeModelSelectMode: (mode: "single" | "multi") => void;
  onChangeComputePreference: (preference: "auto" | "cpu_only") => void;
  onRescanModels: () => void;
  onSaveCustomModelSource: (url: string | null) => void;
  onToggleModelEnabled: (id: string) => void;
  onDownloadModel: (id: string) => void;
  onCancelModelDownload: (id: string) => void;
  onInstallModelOffline: (id: string) => void;
  onUninstallModel: (id: string) => void;
  onOpenModelsDir: () => void;
  // rules and security tabs
  placeholderStyle: string;
  autoAddModelTerms: boolean;
  appendGuardPrompt: boolean;
  globalShortcutEnabled: boolean;
  globalShortcut: string;
  autoOpenFolder: boolean;
  exportDirInfo: ExportDirInfo;
  themeMode: string;
  appVersion: string;
  autoCheckUpdates: boolean;
  updateStatus: UpdateStatus;
  installingUpdate: boolean;
  onChangePlaceholderStyle: (style: "hex" | "lenticular") => void;
  onToggleAutoAddModelTerms: (on: boolean) => void;
  onToggleAppendGuard: (on: boolean) => void;
  onToggleGlobalShortcut: (on: boolean) => void;
  onToggleStrictOffline: (on: boolean) => void;
  onToggleAutoCheckUpdates: (on: boolean) => void;
  onCheckForUpdate: () => void;
  onInstallReadyUpdate: () => void;
  onChangeThemeMode: (mode: "system" | "light" | "dark") => void;
  onToggleAutoOpenFolder: (on: boolean) => void;
  onOpenExportDir: () => void;
  onChangeExportDir: () => void;
  onResetExportDir: () => void;
  onExportDepartmentToml: () => void;
}

const TABS: ReadonlyArray<[SettingsTab, string]> = [
  ["models", "离线模型"],
  ["rules", "脱敏与还原"],
  ["security", "安全与数据"],
];

export function SettingsSheet(p: SettingsSheetProps) {
  const initialTab = p.initialTab ?? "models";
  const [tab, setTab] = useState<SettingsTab>(initialTab);
  const [sourcePanelOpen, setSourcePanelOpen] = useState(false);
  const [sourceInput, setSourceInput] = useState(p.customModelSourceUrl ?? "");
  const [sourceError, setSourceError] = useState<string | null>(null);
  const [confirmUninstallId, setConfirmUninstallId] = useState<string | null>(null);

  // Each opening, and each change of the initial tab or the stored source,
  // starts over on the initial tab with the stored source in the input.
  useEffect(() => {
    setTab(initialTab);
    if (!p.open) return;
    setSourceInput(p.customModelSourceUrl ?? "");
    setSourceError(null);
    setConfirmUninstallId(null);
  }, [p.open, initialTab, p.customModelSourceUrl]);

  const wasStrict = useRef(p.strictOfflineMode);
  useEffect(() => {
    if (p.strictOfflineMode && !wasStrict.current) setSourcePanelOpen(false);
    wasStrict.current = p.strictOfflineMode;
  }, [p.strictOfflineMode]);

  if (!p.open) return null;

  const save_source = () => {
    const checked = check_custom_source(sourceInput);
    if ("error" in checked) {
      setSourceError(checked.error);
      return;
    }
    setSourceError(null);
    p.onSaveCustomModelSource(checked.value);
  };
  const reset_source = () => {
    setSourceInput("");
    setSourceError(null);
    p.onSaveCustomModelSource(null);
  };

  const progressOf = (id: string) => p.downloadProgressMap[id];
  const customStored = !!p.customModelSourceUrl;

  return (
    <Sheet
      title="偏好设置"
      onClose={p.onClose}
      testId="settings-sheet"
      className="settings-sheet"
      footer={
        <button type="button" class="btn btn-primary" onClick={p.onClose}>
          完成
        </button>
      }
    >
      <nav class="settings-tabs" role="tablist" aria-orientation="vertical">
        {TABS.map(([key, label]) => (
          <button
            type="button"
            role="tab"
            key={key}
            aria-selected={tab === key}
            class={`settings-tab${tab === key ? " active" : ""}`}
            onClick={() => setTab(key)}
          >
            {label}
          </button>
        ))}
      </nav>
      <div class="settings-content" role="tabpanel" data-tab={tab}>
        {tab === "models" && (
          <>
            <SettingRow title="启用本地离线模型补漏（L3）" text="关闭后退化为纯词库 + 确定性正则 0 延迟模式，不占用额外内存。">
              <input
                type="checkbox"
                aria-label="启用本地离线模型补漏（L3）"
                checked={p.offlineModelEnabled}
                onChange={(e) => p.onToggleOfflineModel(e.currentTarget.checked)}
              />
            </SettingRow>
            <SettingRow
              title="运行策略与内存预算"
              text={`当前预计模型内存占用：${memory_estimate_mb(p.models, p.offlineModelEnabled)} MB（支持 GPU / CPU 自动加速，零 Python/CUDA 依赖）`}
            >
              <RadioGroup
                name="model-select-mode"
                value={p.modelSelectMode}
                options={[
                  ["single", "单选（省内存）"],
                  ["multi", "多选融合（高召回）"],
                ]}
                onChange={(v) => p.onChangeModelSelectMode(v as "single" | "multi")}
              />
            </SettingRow>
            <SettingRow title="推理加速策略（GPU / CPU）" text={hardware_summary(p.hardwareInfo)}>
              <RadioGroup
                name="compute-preference"
                value={p.computePreference}
                options={[
                  ["auto", "自动（优先 GPU）"],
                  ["cpu_only", "仅 CPU"],
                ]}
                onChange={(v) => p.onChangeComputePreference(v as "auto" | "cpu_only")}
              />
            </SettingRow>
            <div class="models-toolbar">
              <span class="models-title">本地离线模型目录</span>
              {p.strictOfflineMode ? (
                <span class="pill pill-ok">严格纯离线 · 仅支持手动导入</span>
              ) : (
                customStored && (
                  <span class="pill pill-accent" title={p.customModelSourceUrl ?? ""}>
                    已配置自定义源
                  </span>
                )
              )}
              <span class="spacer" />
              <button type="button" class="btn btn-small" onClick={p.onRescanModels}>
                刷新目录
              </button>
              {!p.strictOfflineMode && (
                <button
                  type="button"
                  class={`btn btn-small${sourcePanelOpen ? " active" : ""}`}
                  aria-expanded={sourcePanelOpen}
                  onClick={() => setSourcePanelOpen((o) => !o)}
                >
                  下载源设置 {sourcePanelOpen ? "▴" : "▾"}
                </button>
              )}
            </div>
            {sourcePanelOpen && !p.strictOfflineMode && (
              <div class="source-panel" data-testid="source-panel">
                <div class="source-title">自定义模型下载源（内网 / 镜像源）</div>
                <div class="setting-text">
                  填写基础目录 URL：优先读取 <code>{"<URL>/manifest.json"}</code>，若无则按
                  <code>{"<URL>/<model_id>/<文件名>"}</code> 自动拉取。
                </div>
                <div class="source-row">
                  <input
                    type="text"
                    class="sheet-field"
                    aria-label="自定义模型下载源"
                    placeholder="例如：https://models.intranet.example/tredaction"
                    value={sourceInput}
                    onInput={(e) => {
                      setSourceInput(e.currentTarget.value);
                      setSourceError(null);
                    }}
                  />
                  <button type="button" class="btn btn-primary" onClick={save_source}>
                    保存
                  </button>
                  <button type="button" class="btn" onClick={reset_source}>
                    重置
                  </button>
                </div>
                {sourceError && (
                  <div class="source-error" role="alert">
                    {sourceError}
                  </div>
                )}
              </div>
            )}
            <div class="model-cards">
              {listed_models(p.models).map((m) => (
                <ModelCard
                  key={m.id}
                  model={m}
                  mode={p.modelSelectMode}
                  offlineModelEnabled={p.offlineModelEnabled}
                  strictOffline={p.strictOfflineMode}
                  customSourceStored={customStored}
                  progress={progressOf(m.id)}
                  backend={p.activeInferenceBackends.find((b) => b.modelId === m.id)}
                  confirmingUninstall={confirmUninstallId === m.id}
                  onToggleEnabled={() => p.onToggleModelEnabled(m.id)}
                  onDownload={() => p.onDownloadModel(m.id)}
                  onCancelDownload={() => p.onCancelModelDownload(m.id)}
                  onImport={() => p.onInstallModelOffline(m.id)}
                  onAskUninstall={() => setConfirmUninstallId(m.id)}
                  onWithdrawUninstall={() => setConfirmUninstallId(null)}
                  onConfirmUninstall={() => {
                    setConfirmUninstallId(null);
                    p.onUninstallModel(m.id);
                  }}
                />
              ))}
            </div>
          </>
        )}
        {tab === "rules" && <RulesTab {...p} />}
        {tab === "security" && <SecurityTab {...p} />}
      </div>
    </Sheet>
  );
}
