// What the bridge answers when the page runs in an ordinary browser: the
// backend's commands served from local-storage stores (preview_store.ts), the
// reduced engine (preview_engine.ts) and simulations of downloads, update
// checks, hardware facts, the security status and exports. Nothing here
// touches the file system or the network. Failures reject with an Error whose
// message is the text the backend would have sent.
import { PAGE_VERSION, type AppSettings, type ModelEntry } from "../vocabulary/defaults";
import type {
  DocRestoreResult,
  DocumentMetadataReport,
  ExportDirInfo,
  ExportResult,
  InferenceBackendInfo,
  LayerStats,
  ModelDownloadProgress,
  ProfileSummary,
  RedactBatchResult,
  RedactionProfile,
  SecurityStatus,
  UpdateStatus,
} from "../vocabulary/records";
import { empty_layer_stats, empty_security_status } from "../vocabulary/records";
import { DEFAULT_PROFILE_ID, DEFAULT_PROFILE_NAME, parse_dict_text, provider_label } from "../vocabulary/vocabulary";
import { parse_department_toml, type DepartmentImport } from "./department_toml";
import { emulate_redact_batch, emulate_restore_batch, type EmulatedRedactRequest, type EmulatedRestoreRequest } from "./preview_engine";
import {
  BUILTIN_MODEL_ID,
  is_object,
  model_path,
  now_iso,
  read_legacy_dictionary,
  read_models,
  read_packs,
  read_settings,
  texts_of,
  update_model,
  write_legacy_dictionary,
  write_packs,
  write_settings,
  type PackStore,
} from "./preview_store";

export const DOWNLOAD_PROGRESS_EVENT = "model-download-progress";
export const UPDATE_STATUS_EVENT = "app-update-status";

const DEFAULT_EXPORT_DIR = "~/Documents/岑昕文档脱敏专家/导出";
const MODELS_DIR = "~/.tredaction/models";
const MAPPING_FOLDER = "映射与词库";

const fail = (message: string) => new Error(message);

// ---- in-page state (lost on reload) ------------------------------------------------

type Handler = (payload: unknown) => void;

interface RunningDownload {
  timers: Array<ReturnType<typeof setTimeout>>;
  reject: (e: Error) => void;
  cancelled: boolean;
}

// The security status with whether a run was recorded yet.
interface PreviewSecurity extends SecurityStatus {
  recorded: boolean;
}

function fresh_state() {
  return {
    updateStatus: { kind: "idle" } as UpdateStatus,
    checkResult: null as UpdateStatus | null,
    installCount: 0,
    downloads: new Map<string, RunningDownload>(),
    failedOnce: new Set<string>(),
    listeners: new Map<string, Set<Handler>>(),
    security: { ...empty_security_status(), recorded: false } as PreviewSecurity,
  };
}

let state = fresh_state();

// Forgets every in-page state, stopping running simulations first.
export function reset_preview_for_testing(): void {
  for (const d of state.downloads.values()) d.timers.forEach(clearTimeout);
  state = fresh_state();
}

// ---- events ---------------------------------------------------------------------------

export function subscribe(event: string, handler: Handler): () => void {
  let set = state.listeners.get(event);
  if (!set) state.listeners.set(event, (set = new Set()));
  const own = set;
  own.add(handler);
  return () => {
    own.delete(handler);
  };
}

export function publish(event: string, payload: unknown): void {
  for (const h of [...(state.listeners.get(event) ?? [])]) h(payload);
}

// ---- clipboard ------------------------------------------------------------------------

export async function read_clipboard(): Promise<string> {
  try {
    return (await navigator.clipboard.readText()) ?? "";
  } catch {
    return "";
  }
}

export async function write_clipboard(text: string): Promise<void> {
  await navigator.clipboard.writeText(text);
}

// ---- settings ---------------------------------------------------------------------------

export async function get_settings(): Promise<AppSettings> {
  return read_settings();
}

export async function save_settings(settings: AppSettings): Promise<void> {
  if (settings.strictOfflineMode) {
    for (const id of [...state.downloads.keys()]) await cancel_model_download(id);
    if (state.updateStatus.kind !== "ready_to_install") set_update_status({ kind: "blocked_by_offline_mode" });
  } else if (state.updateStatus.kind === "blocked_by_offline_mode") {
    set_update_status({ kind: "idle" });
  }
  write_settings(settings);
}

function export_folder(): string {
  return read_settings().customExportDir ?? DEFAULT_EXPORT_DIR;
}

export async function get_export_dir_info(): Promise<ExportDirInfo> {
  const custom = read_settings().customExportDir;
  return { defaultDir: DEFAULT_EXPORT_DIR, effectiveDir: custom ?? DEFAULT_EXPORT_DIR, isCustom: custom !== null };
}

export async function open_export_dir(): Promise<string> {
  return export_folder();
}

export async function open_models_dir(): Promise<string> {
  return MODELS_DIR;
}

// ---- hardware ----------------------------------------------------------------------------

function user_agent(): string {
  return (typeof navigator !== "undefined" ? navigator.userAgent ?? "" : "").toLowerCase();
}

export async function get_hardware_info(computePreference?: string | null): Promise<Record<string, unknown>> {
  const ua = user_agent();
  const os = ua.includes("windows") ? "windows" : ua.includes("mac") ? "macos" : "linux";
  const preference = computePreference ?? read_settings().computePreference;
  const arch = os === "macos" ? "aarch64" : "x86_64";
  const gpuName = os === "windows" ? "DirectML GPU" : os === "macos" ? "Apple Silicon" : null;
  if (preference === "cpu_only") {
    return {
      os,
      arch,
      gpuAvailable: os !== "linux",
      gpuName,
      computePreference: "cpu_only",
      onnxProviderChain: ["cpu"],
      ggufProviderChain: ["cpu"],
      activeSummary: "仅 CPU 模式（已禁用 GPU 加速）",
    };
  }
  const auto = { os, arch, gpuName, computePreference: "auto" };
  if (os === "macos") {
    return {
      ...auto,
      gpuAvailable: true,
      onnxProviderChain: ["coreml", "cpu"],
      ggufProviderChain: ["metal", "cpu"],
      activeSummary: "Apple Silicon · Metal / CoreML 优先（自动回退 CPU）",
    };
  }
  if (os === "windows") {
    return {
      ...auto,
      gpuAvailable: true,
      onnxProviderChain: ["directml", "cpu"],
      ggufProviderChain: ["directml", "cpu"],
      activeSummary: "DirectML GPU 优先（自动回退 CPU）",
    };
  }
  return {
    ...auto,
    gpuAvailable: false,
    onnxProviderChain: ["cpu"],
    ggufProviderChain: ["cpu"],
    activeSummary: "未检测到可用 GPU 加速后端，已自动回退 CPU",
  };
}

export async function exit_app(): Promise<boolean> {
  return false;
}

// ---- security status and the redaction run --------------------------------------------------

const NO_MODEL = "未启用模型";

function run_summary(
  offlineModelEnabled: boolean,
  ids: ReadonlyArray<string>,
  backends: ReadonlyArray<InferenceBackendInfo>,
): { activeModelName: string; activeBackend: string } {
  if (!offlineModelEnabled || ids.length === 0) return { activeModelName: NO_MODEL, activeBackend: NO_MODEL };
  const models = read_models();
  const names: string[] = [];
  for (const id of ids) {
    const m = models.find((x) => x.id === id);
    if (m && m.installed && m.engineReady) names.push(m.name);
  }
  if (names.length === 0) return { activeModelName: NO_MODEL, activeBackend: NO_MODEL };
  const activeModelName = names.length === 1 ? names[0] : `${names[0]} 等 ${names.length} 个模型`;
  const labels = [...new Set(backends.map((b) => provider_label(b.activeProvider)))];
  return { activeModelName, activeBackend: labels.length > 0 ? labels.join(" / ") : "CPU" };
}

export async function redact_batch(req: EmulatedRedactRequest): Promise<RedactBatchResult> {
  const started = performance.now();
  const result = emulate_redact_batch(req);
  const duration = Math.max(1, Math.round(performance.now() - started));
  const counts = empty_layer_stats();
  for (const r of result.results) {
    for (const k of Object.keys(counts) as Array<keyof LayerStats>) counts[k] += r.layerStats?.[k] ?? 0;
  }
  const ids = req.enabledModelIds ?? read_settings().enabledModelIds;
  const summary = run_summary(req.offlineModelEnabled === true, ids, result.activeInferenceBackends ?? []);
  Object.assign(state.security, summary, { lastRedactDurationMs: duration, lastLayerCounts: counts, recorded: true });
  return result;
}

export async function restore_batch(docs: EmulatedRestoreRequest[]): Promise<DocRestoreResult[]> {
  return emulate_restore_batch(docs);
}

export async function get_security_status(): Promise<SecurityStatus> {
  const settings = read_settings();
  const s = state.security;
  const names = s.recorded
    ? { activeModelName: s.activeModelName, activeBackend: s.activeBackend }
    : run_summary(settings.offlineModelEnabled, settings.enabledModelIds, []);
  const offline = settings.strictOfflineMode;
  return {
    outboundRequestCount: offline ? 0 : s.outboundRequestCount,
    recentOutboundRequests: offline ? [] : s.recentOutboundRequests.slice(0, 10),
    ...names,
    lastRedactDurationMs: s.lastRedactDurationMs,
    lastLayerCounts: { ...s.lastLayerCounts },
  };
}

// ---- documents, exports and keys ------------------------------------------------------------

export interface PreviewDocumentRef {
  ext: string;
  name?: string;
  sourcePath?: string | null;
}

const METADATA_ITEMS: Record<string, Array<{ kind: string; label: string; detail: string }>> = {
  docx: [
    { kind: "author", label: "作者", detail: "作者（文件核心属性）" },
    { kind: "last_modified_by", label: "最后修改人", detail: "最后修改人" },
    { kind: "comments", label: "批注", detail: "批注/脚注/尾注" },
  ],
  xlsx: [
    { kind: "author", label: "作者", detail: "作者（文件核心属性）" },
    { kind: "comments", label: "批注", detail: "工作表批注" },
  ],
};

export async function inspect_documents_metadata(docs: PreviewDocumentRef[]): Promise<DocumentMetadataReport[]> {
  return docs
    .filter((d) => d.ext === "docx" || d.ext === "xlsx")
    .map((d) => {
      const items = METADATA_ITEMS[d.ext].map((i) => ({ ...i }));
      const name = d.name ?? "";
      return { docPath: d.sourcePath || name, docName: name, items, totalCount: items.length };
    });
}

function exported_name(name: string, ext: string, suffix: string): string {
  const dot = name.lastIndexOf(".");
  return `${dot > 0 ? name.slice(0, dot) : name}${suffix}.${ext}`;
}

function simulated_export(req: unknown, folder: string, suffix: string): ExportResult {
  const items = is_object(req) && Array.isArray(req.items) ? req.items : [];
  const outputDir = `${export_folder()}/${folder}`;
  return {
    outputDir,
    exportedPaths: items.map((i: { name?: string; ext?: string }) => `${outputDir}/${exported_name(i.name ?? "", i.ext ?? "", suffix)}`),
  };
}

export async function export_redacted(req: unknown): Promise<ExportResult> {
  return simulated_export(req, "已脱敏", "_已脱敏");
}

export async function export_restored(req: unknown): Promise<ExportResult> {
  return simulated_export(req, "已还原", "_已还原");
}

export async function export_qmap(mappings: unknown[]): Promise<string> {
  return `${export_folder()}/${MAPPING_FOLDER}/批量任务_${mappings.length}条.qmap`;
}

// ---- browser files ------------------------------------------------------------------------------

// The browser's own file picker; an empty list when cancelled.
export function pick_browser_files(accept: string, multiple = false): Promise<File[]> {
  return new Promise((resolve) => {
    const input = document.createElement("input");
    input.type = "file";
    input.accept = accept;
    input.multiple = multiple;
    input.style.display = "none";
    const done = (files: File[]) => {
      input.remove();
      resolve(files);
    };
    input.addEventListener("change", () => done([...(input.files ?? [])]), { once: true });
    input.addEventListener("cancel", () => done([]), { once: true });
    document.body.appendChild(input);
    input.click();
  });
}

const BINARY_EXTENSIONS = ["docx", "doc", "xlsx", "xls", "pdf"];

// Files the browser hands over, read as text; Office and PDF files are
// refused one by one, since only the desktop program can read them.
export async function read_browser_documents(
  files: ReadonlyArray<File>,
): Promise<Array<{ ok: { name: string; ext: string; content: string } | null; err: string | null; name?: string }>> {
  const out = [];
  for (const file of files) {
    const dot = file.name.lastIndexOf(".");
    const ext = dot >= 0 ? file.name.slice(dot + 1).toLowerCase() : "";
    if (BINARY_EXTENSIONS.includes(ext)) {
      out.push({ ok: null, err: `浏览器预览模式不支持直接读取 .${ext} 二进制文件，请在桌面客户端中拖入或点击导入`, name: file.name });
    } else {
      out.push({ ok: { name: file.name, ext, content: await file.text() }, err: null });
    }
  }
  return out;
}

function offer_download(name: string, type: string, text: string): void {
  const url = URL.createObjectURL(new Blob([text], { type }));
  const a = document.createElement("a");
  a.href = url;
  a.download = name;
  a.style.display = "none";
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 0);
}

// ---- word lists and packs ---------------------------------------------------------------------

export async function load_dictionary_profile(): Promise<Record<string, unknown>> {
  const legacy = read_legacy_dictionary();
  if (!legacy || legacy.dictRaw === null || legacy.whitelist === null) {
    return { exists: false, version: 1, dictRaw: "", whitelist: [] };
  }
  return {
    exists: true,
    version: typeof legacy.version === "number" ? legacy.version : 1,
    dictRaw: legacy.dictRaw,
    whitelist: legacy.whitelist,
  };
}

const copy_pack = (p: RedactionProfile): RedactionProfile => ({ ...p, whitelist: [...(p.whitelist ?? [])] });
const not_found = (id: string) => fail(`未找到词库包：${id}`);
const base36_time = () => Date.now().toString(36);

function random_base36(n: number): string {
  let out = "";
  for (let i = 0; i < n; i++) out += Math.floor(Math.random() * 36).toString(36);
  return out;
}

function normalize_whitelist(list: unknown): string[] {
  const out: string[] = [];
  for (const w of texts_of(list)) {
    const t = w.trim();
    if (t !== "" && !out.includes(t)) out.push(t);
  }
  return out;
}

function summary_of(p: RedactionProfile): ProfileSummary {
  const isDefault = p.id === DEFAULT_PROFILE_ID;
  return {
    id: p.id,
    name: isDefault ? DEFAULT_PROFILE_NAME : p.name,
    isDefault,
    dictCount: parse_dict_text(typeof p.dictRaw === "string" ? p.dictRaw : "").length,
    whitelistCount: texts_of(p.whitelist).filter((w) => w.trim() !== "").length,
    updatedAt: p.updatedAt ?? "",
  };
}

export async function list_profiles(): Promise<ProfileSummary[]> {
  const packs = read_packs();
  const collator = new Intl.Collator("zh-Hans-CN");
  const others = Object.values(packs)
    .filter((p) => is_object(p) && p.id !== DEFAULT_PROFILE_ID)
    .map(summary_of)
    .sort((a, b) => collator.compare(a.name, b.name) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  return [summary_of(packs[DEFAULT_PROFILE_ID]), ...others];
}

function pack_of(packs: PackStore, id: string): RedactionProfile {
  const p = Object.prototype.hasOwnProperty.call(packs, id) ? packs[id] : undefined;
  if (!is_object(p)) throw not_found(id);
  return p;
}

export async function get_profile(profileId: string): Promise<RedactionProfile> {
  return copy_pack(pack_of(read_packs(), profileId));
}

function unique_name(packs: PackStore, name: string): string {
  const taken = new Set(Object.values(packs).map((p) => p?.name));
  if (!taken.has(name)) return name;
  for (let n = 2; n <= 999; n++) if (!taken.has(`${name} (${n})`)) return `${name} (${n})`;
  return `${name}_${base36_time()}`;
}

export async function create_profile(name: string, dictRaw?: string | null, whitelist?: string[] | null): Promise<RedactionProfile> {
  const packs = read_packs();
  const pack: RedactionProfile = {
    version: 1,
    id: `p_${base36_time()}_${random_base36(4)}`,
    name: unique_name(packs, name),
    dictRaw: dictRaw ?? "",
    whitelist: normalize_whitelist(whitelist ?? []),
    updatedAt: now_iso(),
  };
  packs[pack.id] = pack;
  write_packs(packs);
  return copy_pack(pack);
}

export async function save_profile(profile: RedactionProfile): Promise<RedactionProfile> {
  const packs = read_packs();
  const isDefault = profile.id === DEFAULT_PROFILE_ID;
  const pack: RedactionProfile = {
    version: 1,
    id: profile.id,
    name: isDefault ? DEFAULT_PROFILE_NAME : (profile.name ?? "").trim(),
    dictRaw: profile.dictRaw ?? "",
    whitelist: normalize_whitelist(profile.whitelist),
    updatedAt: now_iso(),
  };
  packs[pack.id] = pack;
  write_packs(packs);
  if (isDefault) write_legacy_dictionary(pack.dictRaw, pack.whitelist);
  return copy_pack(pack);
}

export async function rename_profile(profileId: string, newName: string): Promise<RedactionProfile> {
  if (profileId === DEFAULT_PROFILE_ID) throw fail("默认「通用」词库包不支持重命名");
  const packs = read_packs();
  const pack = pack_of(packs, profileId);
  if (Object.values(packs).some((p) => p?.id !== profileId && p?.name === newName)) {
    throw fail(`已存在名为「${newName}」的词库包，请换一个名称`);
  }
  pack.name = newName;
  pack.updatedAt = now_iso();
  write_packs(packs);
  return copy_pack(pack);
}

export async function delete_profile(profileId: string): Promise<void> {
  if (profileId === DEFAULT_PROFILE_ID) throw fail("默认「通用」词库包不可删除");
  const packs = read_packs();
  pack_of(packs, profileId);
  delete packs[profileId];
  write_packs(packs);
  const settings = read_settings();
  if (settings.activeProfileId === profileId) write_settings({ ...settings, activeProfileId: DEFAULT_PROFILE_ID });
}

export async function switch_profile(profileId: string): Promise<RedactionProfile> {
  const pack = await get_profile(profileId);
  write_settings({ ...read_settings(), activeProfileId: pack.id });
  return pack;
}

export async function export_profile_json(profileId: string): Promise<string> {
  const pack = await get_profile(profileId);
  const name = `词库包_${pack.name}.json`;
  offer_download(name, "application/json;charset=utf-8", JSON.stringify(pack, null, 2));
  return name;
}

// A pack file's text turned into a new pack, as the import does after the picker.
export async function import_profile_text(text: string): Promise<RedactionProfile> {
  const data: unknown = JSON.parse(text);
  if (!is_object(data) || typeof data.name !== "string" || data.name.trim() === "") {
    throw fail("词库包缺少有效的 name 字段");
  }
  const hasDict = typeof data.dictRaw === "string";
  const hasMust = typeof data.mustRedact === "string";
  if (!hasDict && !hasMust && !Array.isArray(data.whitelist)) throw fail("词库包缺少 dictRaw 或 whitelist 字段");
  const dictRaw = hasDict ? (data.dictRaw as string) : hasMust ? (data.mustRedact as string) : "";
  return create_profile(data.name.trim(), dictRaw, texts_of(data.whitelist));
}

export async function import_profile_json(): Promise<RedactionProfile | null> {
  const [file] = await pick_browser_files(".json,application/json");
  if (!file) return null;
  return import_profile_text(await file.text());
}

export async function export_department_toml(args: { filename?: string | null }): Promise<string> {
  return `${export_folder()}/${MAPPING_FOLDER}/${args.filename || "处室共享词库.toml"}`;
}

export async function import_department_toml(): Promise<DepartmentImport | null> {
  const [file] = await pick_browser_files(".toml,text/plain");
  if (!file) return null;
  return parse_department_toml(await file.text());
}

// ---- models ------------------------------------------------------------------------------

const STRICT_OFFLINE_DOWNLOAD =
  "当前已开启严格纯离线模式，已禁止应用内模型下载。请先关闭严格纯离线模式，或使用「手动导入」安装模型包。";
const NO_PUBLIC_SOURCE = "当前模型暂无内置公开直链，请配置自定义下载源或使用「手动导入」。";
const MIRROR_TIMEOUT = "镜像源连接超时，请检查网络或点击「重试」";
const FALLBACK_TOTAL = 78643200;

export async function list_models(): Promise<ModelEntry[]> {
  return read_models();
}

function model_of(id: string): ModelEntry {
  const m = read_models().find((x) => x.id === id);
  if (!m) throw fail(`未知模型 ID: ${id}`);
  return m;
}

function progress(
  modelId: string,
  downloadedBytes: number,
  totalBytes: number | null,
  speedBytesPerSec: number,
  stage: string,
  error: string | null = null,
): void {
  const p: ModelDownloadProgress = { modelId, downloadedBytes, totalBytes, speedBytesPerSec, stage, error };
  publish(DOWNLOAD_PROGRESS_EVENT, p);
}

// Bytes named by a size text such as "98 MB"; 75 MiB when it names none.
export function size_text_bytes(size: string): number {
  const m = /(\d+(?:\.\d+)?)\s*(GB|MB|KB)/i.exec(size);
  if (!m) return FALLBACK_TOTAL;
  const unit = { gb: 1024 ** 3, mb: 1024 ** 2, kb: 1024 }[m[2].toLowerCase() as "gb" | "mb" | "kb"];
  return Math.round(parseFloat(m[1]) * unit);
}

export function download_model(modelId: string): Promise<string> {
  const settings = read_settings();
  if (settings.strictOfflineMode) {
    progress(modelId, 0, null, 0, "error", STRICT_OFFLINE_DOWNLOAD);
    return Promise.reject(fail(STRICT_OFFLINE_DOWNLOAD));
  }
  let model: ModelEntry;
  try {
    model = model_of(modelId);
  } catch (e) {
    return Promise.reject(e);
  }
  const source = settings.customModelSourceUrl;
  if (!model.downloadAvailable && source === null) {
    progress(modelId, 0, null, 0, "error", NO_PUBLIC_SOURCE);
    return Promise.reject(fail(NO_PUBLIC_SOURCE));
  }
  if (state.downloads.has(modelId)) return Promise.reject(fail("该模型正在下载中，请勿重复发起"));

  const total = model.expectedBytes ?? size_text_bytes(model.size);
  const path = model_path(model);
  const at = (f: number) => Math.round(f * total);
  return new Promise<string>((resolve, reject) => {
    const running: RunningDownload = { timers: [], reject, cancelled: false };
    const downloads = state.downloads;
    downloads.set(modelId, running);
    const after = (ms: number, step: () => void) =>
      running.timers.push(
        setTimeout(() => {
          if (!running.cancelled) step();
        }, ms),
      );
    progress(modelId, at(0.15), total, 12800000, "downloading");
    after(140, () => progress(modelId, at(0.48), total, 15200000, "downloading"));
    const pair = `${modelId}\n${source ?? ""}`;
    if (source !== null && source.includes("fail-once") && !state.failedOnce.has(pair)) {
      after(280, () => {
        state.failedOnce.add(pair);
        downloads.delete(modelId);
        progress(modelId, at(0.48), total, 0, "error", MIRROR_TIMEOUT);
        reject(fail(MIRROR_TIMEOUT));
      });
      return;
    }
    after(300, () => progress(modelId, at(0.85), total, 14600000, "downloading"));
    after(440, () => progress(modelId, total, total, 0, "verifying"));
    after(560, () => {
      downloads.delete(modelId);
      update_model(modelId, (m) => {
        m.installed = true;
        m.localPath = path;
        m.installOrigin = "downloaded";
        m.verificationStatus = "verified";
        m.installedAt = now_iso();
      });
      progress(modelId, total, total, 0, "done");
      resolve(path);
    });
  });
}

export async function cancel_model_download(modelId: string): Promise<boolean> {
  const running = state.downloads.get(modelId);
  if (!running) return false;
  running.cancelled = true;
  running.timers.forEach(clearTimeout);
  state.downloads.delete(modelId);
  progress(modelId, 0, null, 0, "cancelled");
  running.reject(fail("模型下载已取消"));
  return true;
}

export async function uninstall_model(modelId: string): Promise<void> {
  if (modelId === BUILTIN_MODEL_ID) throw fail("内置基线模型不可卸载");
  await cancel_model_download(modelId);
  update_model(modelId, (m) => {
    m.installed = false;
    m.enabled = false;
    m.localPath = null;
    m.installOrigin = null;
    m.verificationStatus = null;
    m.installedAt = null;
  });
}

export async function import_offline_model(modelId: string): Promise<string> {
  const model = model_of(modelId);
  const path = model_path(model);
  update_model(modelId, (m) => {
    m.installed = true;
    m.localPath = path;
    m.installOrigin = "manual_import";
    m.verificationStatus = "unverified_custom";
    m.installedAt = now_iso();
  });
  return path;
}

// ---- updates -------------------------------------------------------------------------------

function set_update_status(status: UpdateStatus): void {
  state.updateStatus = status;
  publish(UPDATE_STATUS_EVENT, status);
}

export async function get_app_version(): Promise<string> {
  return PAGE_VERSION;
}

export async function get_update_status(): Promise<UpdateStatus> {
  return state.updateStatus;
}

export async function check_for_update(): Promise<UpdateStatus> {
  if (read_settings().strictOfflineMode) {
    set_update_status({ kind: "blocked_by_offline_mode" });
    return state.updateStatus;
  }
  set_update_status({ kind: "checking" });
  await new Promise((r) => setTimeout(r, 120));
  if (read_settings().strictOfflineMode) set_update_status({ kind: "blocked_by_offline_mode" });
  else set_update_status(state.checkResult ?? { kind: "up_to_date" });
  return state.updateStatus;
}

export async function install_ready_update(): Promise<void> {
  if (state.updateStatus.kind !== "ready_to_install") throw fail("当前没有已就绪的更新包可安装");
  state.installCount++;
}

// The page-global hook through which scripts in the same page drive the
// preview's update status.
export interface UpdaterMock {
  emitStatus(status: UpdateStatus): void;
  setCheckResult(status: UpdateStatus | null): void;
  getInstallCount(): number;
  reset(): void;
}

export const updater_mock: UpdaterMock = {
  emitStatus: (status) => set_update_status(status),
  setCheckResult: (status) => {
    state.checkResult = status;
  },
  getInstallCount: () => state.installCount,
  reset: () => {
    state.checkResult = null;
    state.installCount = 0;
    set_update_status({ kind: "idle" });
  },
};

declare global {
  interface Window {
    __TARNEL_UPDATER_MOCK__?: UpdaterMock;
  }
}

export function install_updater_mock(): void {
  window.__TARNEL_UPDATER_MOCK__ = updater_mock;
}
