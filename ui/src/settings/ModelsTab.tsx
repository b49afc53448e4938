// The models tab ("离线模型") of the preferences sheet: whether models take
// part, selection mode with its memory estimate, compute preference with the
// hardware summary, the model folder's toolbar and download-source panel, and
// one card per model. Its view state belongs to the sheet's frame, which
// resets it on each opening.
import { RadioGroup, SettingRow } from "./controls";
import { ModelCard } from "./ModelCard";
import type { SettingsSheetProps } from "./SettingsSheet";
import { check_custom_source, hardware_summary, listed_models, memory_estimate_mb } from "./settings_logic";

export interface ModelsTabView {
  sourcePanelOpen: boolean;
  setSourcePanelOpen: (update: (open: boolean) => boolean) => void;
  sourceInput: string;
  setSourceInput: (text: string) => void;
  sourceError: string | null;
  setSourceError: (error: string | null) => void;
  confirmUninstallId: string | null;
  setConfirmUninstallId: (id: string | null) => void;
}

export function ModelsTab(p: SettingsSheetProps & { view: ModelsTabView }) {
  const v = p.view;
  const save_source = () => {
    const checked = check_custom_source(v.sourceInput);
    if ("error" in checked) {
      v.setSourceError(checked.error);
      return;
    }
    v.setSourceError(null);
    p.onSaveCustomModelSource(checked.value);
  };
  const reset_source = () => {
    v.setSourceInput("");
    v.setSourceError(null);
    p.onSaveCustomModelSource(null);
  };

  const progressOf = (id: string) => p.downloadProgressMap[id];
  const customStored = !!p.customModelSourceUrl;

  return (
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
            class={`btn btn-small${v.sourcePanelOpen ? " active" : ""}`}
            aria-expanded={v.sourcePanelOpen}
            onClick={() => v.setSourcePanelOpen((o) => !o)}
          >
            下载源设置 {v.sourcePanelOpen ? "▴" : "▾"}
          </button>
        )}
      </div>
      {v.sourcePanelOpen && !p.strictOfflineMode && (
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
              value={v.sourceInput}
              onInput={(e) => {
                v.setSourceInput(e.currentTarget.value);
                v.setSourceError(null);
              }}
            />
            <button type="button" class="btn btn-primary" onClick={save_source}>
              保存
            </button>
            <button type="button" class="btn" onClick={reset_source}>
              重置
            </button>
          </div>
          {v.sourceError && (
            <div class="source-error" role="alert">
              {v.sourceError}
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
            confirmingUninstall={v.confirmUninstallId === m.id}
            onToggleEnabled={() => p.onToggleModelEnabled(m.id)}
            onDownload={() => p.onDownloadModel(m.id)}
            onCancelDownload={() => p.onCancelModelDownload(m.id)}
            onImport={() => p.onInstallModelOffline(m.id)}
            onAskUninstall={() => v.setConfirmUninstallId(m.id)}
            onWithdrawUninstall={() => v.setConfirmUninstallId(null)}
            onConfirmUninstall={() => {
              v.setConfirmUninstallId(null);
              p.onUninstallModel(m.id);
            }}
          />
        ))}
      </div>
    </>
  );
}
