// The settings sheet's pure rules: sizes and speeds, download and update
// progress, the memory estimate, the hardware summary, the custom source
// check, the labels of stages and origins, and the model choice after a
// click or a mode change.
import type { ModelEntry } from "../vocabulary/defaults";
import type { ModelDownloadProgress, UpdateStatus } from "../vocabulary/records";
import { provider_label } from "../vocabulary/vocabulary";

export const BASELINE_MODEL_ID = "corvane";

const KB = 1024;
const MB = KB * 1024;
const GB = MB * 1024;

export function format_byte_size(n: number): string {
  if (n >= GB) return `${(n / GB).toFixed(2)} GB`;
  if (n >= MB) return `${(n / MB).toFixed(1)} MB`;
  if (n >= KB) return `${(n / KB).toFixed(0)} KB`;
  return `${n} B`;
}

export function format_transfer_speed(n: number): string {
  return n > 0 ? `${format_byte_size(n)}/s` : "";
}

// The nearest whole percent, at most 100; none without a positive total.
export function progress_percent(done: number, total: number | null | undefined): number | null {
  if (total === null || total === undefined || !(total > 0)) return null;
  return Math.min(100, Math.round((done * 100) / total));
}

export const RUNNING_STAGES = ["downloading", "verifying", "extracting"];

export function is_running(p: ModelDownloadProgress | undefined): boolean {
  return !!p && RUNNING_STAGES.includes(p.stage);
}

const STAGE_LABELS: Record<string, string> = {
  downloading: "正在下载...",
  verifying: "正在校验 SHA-256...",
  extracting: "正在解压安装...",
};

export function stage_label(stage: string): string {
  return STAGE_LABELS[stage] ?? "";
}

const ORIGIN_LABELS: Record<string, string> = {
  downloaded: "在线下载",
  manual_import: "手动导入",
  local_scan: "目录扫描",
};

export function install_origin_label(origin: string | null | undefined): string | null {
  return (origin && ORIGIN_LABELS[origin]) || null;
}

// The progress box's two texts: the stage with the percent when known, and
// the sizes with the speed when above 0 ("1.5 MB / 3.0 MB · 200 KB/s").
export function download_progress_text(p: ModelDownloadProgress): { text: string; detail: string; percent: number | null } {
  const percent = progress_percent(p.downloadedBytes, p.totalBytes);
  const sizes =
    p.totalBytes !== null && p.totalBytes !== undefined
      ? `${format_byte_size(p.downloadedBytes)} / ${format_byte_size(p.totalBytes)}`
      : format_byte_size(p.downloadedBytes);
  return {
    text: `${stage_label(p.stage)} ${percent !== null ? `${percent}%` : ""}`.trimEnd(),
    detail: p.speedBytesPerSec > 0 ? `${sizes} · ${format_transfer_speed(p.speedBytesPerSec)}` : sizes,
    percent,
  };
}

// While the models take part: the memory of the installed, enabled ones.
export function memory_estimate_mb(models: ReadonlyArray<ModelEntry>, offlineModelEnabled: boolean): number {
  if (!offlineModelEnabled) return 0;
  return models.filter((m) => m.installed && m.enabled).reduce((sum, m) => sum + (m.ramMb || 0), 0);
}

export interface HardwareInfo {
  activeSummary: string;
  onnxProviderChain: string[];
  ggufProviderChain: string[];
}

export function provider_chain(kinds: ReadonlyArray<string> | null | undefined): string {
  return (kinds ?? []).map(provider_label).join(" → ");
}

export function hardware_summary(info: HardwareInfo | null | undefined): string {
  if (!info) return "正在检测本机 GPU / CPU 硬件加速能力…";
  return `${info.activeSummary} · ONNX: ${provider_chain(info.onnxProviderChain)} / GGUF: ${provider_chain(info.ggufProviderChain)}`;
}

export const CUSTOM_SOURCE_ERROR = "自定义下载源地址必须以 http:// 或 https:// 开头并包含有效主机名";

// The custom source as the sheet saves it: null for an empty input, the text
// without trailing "/" for a valid one, an error for anything else.
export function check_custom_source(input: string): { value: string | null } | { error: string } {
  const t = input.trim();
  if (t === "") return { value: null };
  if (!/^https?:\/\/[^/\s]/i.test(t)) return { error: CUSTOM_SOURCE_ERROR };
  return { value: t.replace(/\/+$/, "") };
}

// The stored form of a source given to the root: trimmed, without trailing
// "/", null when empty.
export function normalize_custom_source(value: string | null): string | null {
  const t = (value ?? "").trim().replace(/\/+$/, "");
  return t === "" ? null : t;
}

const usable = (m: ModelEntry) => m.installed && m.engineReady;

// The ids the settings store: installed, enabled, engine-ready, in list order.
export function chosen_model_ids(models: ReadonlyArray<ModelEntry>): string[] {
  return models.filter((m) => usable(m) && m.enabled).map((m) => m.id);
}

// A click on a model's selection input; null when the model cannot be chosen.
export function toggle_model(models: ReadonlyArray<ModelEntry>, id: string, mode: string): ModelEntry[] | null {
  const target = models.find((m) => m.id === id);
  if (!target || !usable(target)) return null;
  return models.map((m) => {
    if (!usable(m)) return m;
    if (mode === "single") return { ...m, enabled: m.id === id };
    return m.id === id ? { ...m, enabled: !m.enabled } : m;
  });
}

// A change of the selection mode: "single" keeps only the first installed,
// enabled model; "multi" disables nothing and keeps the stored ids.
export function change_select_mode(
  models: ReadonlyArray<ModelEntry>,
  mode: "single" | "multi",
  storedIds: ReadonlyArray<string>,
): { models: ModelEntry[]; enabledModelIds: string[] } {
  if (mode === "multi") return { models: [...models], enabledModelIds: [...storedIds] };
  let kept = false;
  const next = models.map((m) => {
    const keep = m.installed && m.enabled && !kept;
    if (keep) kept = true;
    return m.enabled === keep ? m : { ...m, enabled: keep };
  });
  return { models: next, enabledModelIds: next.filter((m) => m.installed && m.enabled).map((m) => m.id) };
}

// Which models get a card: the engine-ready ones and the installed ones.
export function listed_models(models: ReadonlyArray<ModelEntry>): ModelEntry[] {
  return models.filter((m) => m.engineReady || m.installed);
}

// The check button of the update section.
export function update_check_label(kind: string): string {
  if (kind === "checking") return "检查中…";
  if (kind === "downloading") return "下载中…";
  return "检查更新";
}

export function update_check_disabled(kind: string, strictOffline: boolean): boolean {
  return strictOffline || kind === "checking" || kind === "downloading";
}

// The backend's answer in a build configured without an update service: it
// checks nothing and sends nothing.
export const NO_UPDATE_SERVICE = "未配置更新服务";

export function update_service_missing(status: UpdateStatus): boolean {
  return status.kind === "error" && status.message === NO_UPDATE_SERVICE;
}

// The toast a manual check's answer shows, or null.
export function update_check_toast(status: UpdateStatus): string | null {
  if (status.kind === "up_to_date") return "当前已是最新版本";
  if (status.kind === "ready_to_install") return `发现新版本 v${status.version ?? ""} 并已下载就绪`;
  if (status.kind === "error") return String(status.message ?? "");
  return null;
}

// The download line of the update section: text with the percent, and the sizes.
export function update_download_text(status: UpdateStatus): { text: string; sizes: string; percent: number | null } {
  const done = Number(status.downloadedBytes ?? 0);
  const total = status.totalBytes === null || status.totalBytes === undefined ? null : Number(status.totalBytes);
  const percent = progress_percent(done, total);
  return {
    text: `正在下载新版本 v${status.version ?? ""}…` + (percent !== null ? ` ${percent}%` : ""),
    sizes: total !== null ? `${format_byte_size(done)} / ${format_byte_size(total)}` : format_byte_size(done),
    percent,
  };
}
