// One model of the models tab: its choice, pills, actions, download progress
// or error, and the uninstall confirmation.
import { useEffect, useRef } from "preact/hooks";
import type { ModelEntry } from "../vocabulary/defaults";
import type { InferenceBackendInfo, ModelDownloadProgress } from "../vocabulary/records";
import { provider_label } from "../vocabulary/vocabulary";
import { ProgressBox } from "./controls";
import { BASELINE_MODEL_ID, download_progress_text, install_origin_label, is_running } from "./settings_logic";

export interface ModelCardProps {
  model: ModelEntry;
  mode: string;
  offlineModelEnabled: boolean;
  strictOffline: boolean;
  customSourceStored: boolean;
  progress: ModelDownloadProgress | undefined;
  backend: InferenceBackendInfo | undefined;
  confirmingUninstall: boolean;
  onToggleEnabled: () => void;
  onDownload: () => void;
  onCancelDownload: () => void;
  onImport: () => void;
  onAskUninstall: () => void;
  onWithdrawUninstall: () => void;
  onConfirmUninstall: () => void;
}

const NO_LINK_TOOLTIP = "暂无内置公开直链，请手动导入或配置自定义下载源";

export function ModelCard(p: ModelCardProps) {
  const m = p.model;
  const running = is_running(p.progress);
  const failed = p.progress?.stage === "error";
  const downloadable = m.downloadAvailable || p.customSourceStored;
  const active = m.enabled && m.installed && m.engineReady;
  const baseline = m.id === BASELINE_MODEL_ID;
  const originLabel = install_origin_label(m.installOrigin);
  const progress = running && p.progress ? download_progress_text(p.progress) : null;
  // A failure may land below the sheet's fold: it is brought into view.
  const errorBox = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (failed) errorBox.current?.scrollIntoView({ block: "nearest", behavior: "smooth" });
  }, [failed, p.progress?.error]);
  return (
    <div class={`model-card${active ? " active" : ""}`} data-testid={`model-card-${m.id}`}>
      <div class="model-card-head">
        <span class="model-title-line">
          <input
            type={p.mode === "single" ? "radio" : "checkbox"}
            class="model-choice"
            aria-label={m.name}
            checked={active}
            disabled={!p.offlineModelEnabled || !m.installed || !m.engineReady}
            title={m.engineReady ? undefined : m.engineNote || "当前推理引擎尚未就绪"}
            onChange={() => p.onToggleEnabled()}
          />
          <span class="model-name">{m.name}</span>
          <span class={`pill ${m.badgeRec ? "pill-ok" : "pill-warn"}`}>{m.badge}</span>
          {!m.engineReady && (
            <span class="pill pill-muted" title={m.engineNote || "该推理引擎将在后续版本支持"}>
              {m.runtime.toUpperCase().includes("GGUF") ? "GGUF 引擎即将支持" : "引擎即将支持"}
            </span>
          )}
          {m.installed && m.verificationStatus === "verified" && (
            <span class="pill pill-ok">{originLabel ? `已验证 · ${originLabel}` : "已验证"}</span>
          )}
          {m.installed && m.verificationStatus === "unverified_custom" && (
            <span class="pill pill-warn">自定义导入·未验证</span>
          )}
          {active && !baseline && p.backend && (
            p.backend.fellBackToCpu ? (
              <span class="pill pill-warn" title={p.backend.fallbackReason || "GPU 加速不可用，已自动回退 CPU"}>
                已回退 CPU
              </span>
            ) : (
              <span class="pill pill-accent" title={`当前实际生效的计算后端：${provider_label(p.backend.activeProvider)}`}>
                推理后端：{provider_label(p.backend.activeProvider)}
              </span>
            )
          )}
        </span>
        <span class="model-actions">
          {running ? (
            <button type="button" class="btn btn-small" onClick={p.onCancelDownload}>
              取消
            </button>
          ) : m.installed ? (
            !baseline && (
              <>
                <button type="button" class="btn btn-small" onClick={p.onImport}>
                  重新导入
                </button>
                <button type="button" class="btn btn-small btn-danger-ghost" onClick={p.onAskUninstall}>
                  卸载
                </button>
              </>
            )
          ) : (
            <>
              {!p.strictOffline && (
                <button
                  type="button"
                  class="btn btn-small btn-primary"
                  disabled={!downloadable}
                  title={downloadable ? "点击按需下载模型包" : NO_LINK_TOOLTIP}
                  onClick={p.onDownload}
                >
                  下载
                </button>
              )}
              <button type="button" class="btn btn-small" onClick={p.onImport}>
                手动导入
              </button>
            </>
          )}
        </span>
      </div>
      <div class="model-meta">
        {m.size} · {m.runtime}
      </div>
      <div class="model-desc">{m.desc}</div>
      {m.installed && !m.engineReady && m.engineNote && <div class="model-hint">{m.engineNote}</div>}
      {!m.installed && !p.strictOffline && !downloadable && !running && !failed && (
        <div class="model-hint">
          暂无内置公开直链，请使用「手动导入」离线包，或展开上方「下载源设置」配置内网/镜像源。
        </div>
      )}
      {progress && <ProgressBox {...progress} testId="model-progress" />}
      {failed && (
        <div class="error-box" role="alert" ref={errorBox}>
          <span class="error-text">{p.progress?.error || "模型下载失败，请稍后重试"}</span>
          {!p.strictOffline && downloadable && (
            <button type="button" class="btn btn-small" onClick={p.onDownload}>
              重试
            </button>
          )}
        </div>
      )}
      {p.confirmingUninstall && (
        <div class="confirm-box">
          <span class="confirm-text">确认卸载「{m.name}」？将删除本地模型包及下载缓存文件。</span>
          <button type="button" class="btn btn-small" onClick={p.onWithdrawUninstall}>
            取消
          </button>
          <button type="button" class="btn btn-small btn-danger" onClick={p.onConfirmUninstall}>
            确认卸载
          </button>
        </div>
      )}
    </div>
  );
}
