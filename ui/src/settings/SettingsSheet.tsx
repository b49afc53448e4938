// The preferences sheet's frame with its three tabs (ModelsTab, RulesTab,
// SecurityTab). The sheet stays mounted while the page lives, so its own state (the download-source panel) outlives
// a closing; what it shows of models, settings and updates comes from the root.
import { useEffect, useRef, useState } from "preact/hooks";
import { Sheet } from "../sheets/Sheet";
import type { ModelEntry } from "../vocabulary/defaults";
import type { ExportDirInfo, InferenceBackendInfo, ModelDownloadProgress, UpdateStatus } from "../vocabulary/records";
import { ModelsTab, type ModelsTabView } from "./ModelsTab";
import { RulesTab } from "./RulesTab";
import { SecurityTab } from "./SecurityTab";
import type { HardwareInfo } from "./settings_logic";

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

  const view: ModelsTabView = {
    sourcePanelOpen,
    setSourcePanelOpen,
    sourceInput,
    setSourceInput,
    sourceError,
    setSourceError,
    confirmUninstallId,
    setConfirmUninstallId,
  };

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
        {tab === "models" && <ModelsTab {...p} view={view} />}
        {tab === "rules" && <RulesTab {...p} />}
        {tab === "security" && <SecurityTab {...p} />}
      </div>
    </Sheet>
  );
}
