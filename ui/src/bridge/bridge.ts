// The page's only road to the backend: one wrapper per command the page uses,
// the three backend events, the shell's drag-and-drop events and the native
// dialogs. Every wrapper checks afresh whether the page runs inside the
// desktop shell; outside it answers from the browser preview. No wrapper
// catches a failure of its command: the backend's text reaches the caller as
// the rejected value, a plain string.
import type { AppSettings } from "../vocabulary/defaults";
import type { RedactionProfile } from "../vocabulary/records";
import {
  hold_subscription,
  in_app_shell,
  invoke,
  invoke_json_in_parts,
  listen_event,
  open_multiple,
  open_single,
  type Release,
} from "./shell";
import * as preview from "./preview";
import type { EmulatedRedactRequest, EmulatedRestoreRequest } from "./preview_engine";

export { hold_subscription, in_app_shell, type Release };

// Records crossing the channel. Their full shapes belong to the views that
// read them; the bridge passes them through unchanged.
export type Json = unknown;
export type LoadedDocument = { id?: string; name: string; ext: string; path?: string; content: string } & Record<
  string,
  unknown
>;
// `name`: the file's name, on a failure.
export type LoadOutcome = { ok: LoadedDocument | null; err: string | null; name?: string };
export type DocumentRef = { ext: string; name?: string; sourcePath?: string | null };

const DOCUMENT_EXTENSIONS = ["docx", "xlsx", "csv", "pdf", "md", "markdown", "txt"];
export const PROFILE_NAME_EMPTY = "词库包名称不能为空";

// ---- documents, redaction and restore --------------------------------------

// The last part of a path, after its last slash or backslash.
function base_name(path: string): string {
  return path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
}

export async function load_files(paths: string[]): Promise<LoadOutcome[]> {
  if (!in_app_shell()) return [];
  if (paths.length === 0) return [];
  const raw = await invoke<Array<{ Ok?: LoadedDocument; Err?: string }>>("cmd_load_files", { paths });
  return raw.map((r, i) =>
    "Ok" in r && r.Ok ? { ok: r.Ok, err: null } : { ok: null, err: String(r.Err ?? ""), name: base_name(paths[i] ?? "") },
  );
}

// The session table's JSON text, per table: a table is never changed in
// place, and a long session's table would otherwise be written out again for
// every request.
const tableJson = new WeakMap<object, string>();
// The table written last: one that grew from it (its entries first, the same
// objects) is written as its text and the entries it added.
let lastWritten: WeakRef<unknown[]> | null = null;

// Whether `table` begins with the entries of `from` (the same objects).
function grew_from(table: unknown[], from: unknown[]): boolean {
  if (from.length > table.length) return false;
  for (let i = 0; i < from.length; i++) if (table[i] !== from[i]) return false;
  return true;
}

function table_json(table: unknown[]): string {
  let text = tableJson.get(table);
  if (text !== undefined) return text;
  const last = lastWritten?.deref();
  const lastText = last !== undefined ? tableJson.get(last) : undefined;
  if (last !== undefined && lastText !== undefined && last.length > 0 && grew_from(table, last)) {
    text = table.length === last.length ? lastText : `${lastText.slice(0, -1)},${JSON.stringify(table.slice(last.length)).slice(1)}`;
  } else {
    text = JSON.stringify(table);
  }
  tableJson.set(table, text);
  lastWritten = new WeakRef(table);
  return text;
}

// The backend keeps the session table of the last request under the name the
// request gives it; a request whose table grew from that one names it and
// sends only the added entries. Names are new for every table the page holds
// (a reloaded page never reuses one).
export const SESSION_TABLE_NOT_HELD = "会话映射表需完整重发";
const tableNames = new WeakMap<object, string>();
const namePrefix = `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}-`;
let nextName = 1;
let held: { table: WeakRef<unknown[]>; name: string } | null = null;

function table_name(table: unknown[]): string {
  let name = tableNames.get(table);
  if (name === undefined) {
    name = namePrefix + nextName++;
    tableNames.set(table, name);
  }
  return name;
}

export async function redact_batch(req: Json): Promise<Json> {
  if (!in_app_shell()) return preview.redact_batch(req as EmulatedRedactRequest);
  const { sessionMappings, ...rest } = req as Record<string, unknown>;
  if (!Array.isArray(sessionMappings)) return invoke_json_in_parts("cmd_redact_batch", JSON.stringify({ req }));
  const name = table_name(sessionMappings);
  const send = (base: { table: unknown[]; name: string } | null) => {
    const head = JSON.stringify({ ...rest, sessionTableKey: name, ...(base ? { sessionTableBase: base.name } : {}) });
    const table = base ? JSON.stringify(sessionMappings.slice(base.table.length)) : table_json(sessionMappings);
    return invoke_json_in_parts<Json>("cmd_redact_batch", `{"req":${head.slice(0, -1)},"sessionMappings":${table}}}`);
  };
  const heldTable = held?.table.deref();
  const base = heldTable !== undefined && grew_from(sessionMappings, heldTable) ? { table: heldTable, name: held!.name } : null;
  let answer: Json;
  try {
    answer = await send(base);
  } catch (e) {
    // Replaced meanwhile by another request's table, or the program started afresh.
    if (base === null || e !== SESSION_TABLE_NOT_HELD) throw e;
    answer = await send(null);
  }
  held = { table: new WeakRef(sessionMappings), name };
  return answer;
}

export function restore_batch(docs: Json[]): Promise<Json[]> {
  if (!in_app_shell()) return preview.restore_batch(docs as EmulatedRestoreRequest[]);
  return invoke_json_in_parts("cmd_restore_batch", JSON.stringify({ docs }));
}

export async function inspect_documents_metadata(docs: DocumentRef[]): Promise<Json[]> {
  if (!in_app_shell()) return preview.inspect_documents_metadata(docs);
  const paths = docs
    .filter((d) => (d.ext === "docx" || d.ext === "xlsx") && !!d.sourcePath)
    .map((d) => d.sourcePath as string);
  if (paths.length === 0) return [];
  return invoke("cmd_inspect_documents_metadata", { paths });
}

export function export_redacted(req: Json): Promise<Json> {
  if (!in_app_shell()) return preview.export_redacted(req);
  return invoke("cmd_export_redacted", { req });
}

export function export_restored(req: Json): Promise<Json> {
  if (!in_app_shell()) return preview.export_restored(req);
  return invoke("cmd_export_restored", { req });
}

export function export_qmap(mappings: Json[], passphrase: string, autoOpenFolder: boolean): Promise<string> {
  if (!in_app_shell()) return preview.export_qmap(mappings);
  return invoke("cmd_export_qmap", { mappings, passphrase, autoOpenFolder });
}

export async function import_qmap(passphrase: string): Promise<Json[] | null> {
  if (!in_app_shell()) return null;
  const path = await open_single({ filters: [{ name: "岑昕还原钥匙", extensions: ["qmap"] }] });
  if (path === null) return null;
  return invoke("cmd_import_qmap", { path, passphrase });
}

export async function read_clipboard_text(): Promise<string> {
  if (!in_app_shell()) return preview.read_clipboard();
  return invoke<string>("cmd_read_clipboard_text", {});
}

export async function write_clipboard_text(text: string): Promise<void> {
  if (!in_app_shell()) return preview.write_clipboard(text);
  await invoke("cmd_write_clipboard_text", { text });
}

// ---- word lists and packs ---------------------------------------------------

export function load_dictionary_profile(): Promise<Json> {
  if (!in_app_shell()) return preview.load_dictionary_profile();
  return invoke("cmd_load_dictionary_profile", {});
}

export function list_profiles(): Promise<Json[]> {
  if (!in_app_shell()) return preview.list_profiles();
  return invoke("cmd_list_profiles", {});
}

export function get_profile(profileId: string): Promise<Json> {
  if (!in_app_shell()) return preview.get_profile(profileId);
  return invoke("cmd_get_profile", { profileId });
}

export async function create_profile(name: string, dictRaw?: string | null, whitelist?: string[] | null): Promise<Json> {
  const trimmed = name.trim();
  if (trimmed === "") throw in_app_shell() ? PROFILE_NAME_EMPTY : new Error(PROFILE_NAME_EMPTY);
  if (!in_app_shell()) return preview.create_profile(trimmed, dictRaw, whitelist);
  return invoke("cmd_create_profile", { name: trimmed, dictRaw: dictRaw ?? null, whitelist: whitelist ?? null });
}

export function save_profile(profile: Json): Promise<Json> {
  if (!in_app_shell()) return preview.save_profile(profile as RedactionProfile);
  return invoke("cmd_save_profile", { profile });
}

export async function rename_profile(profileId: string, newName: string): Promise<Json> {
  const trimmed = newName.trim();
  if (trimmed === "") throw in_app_shell() ? PROFILE_NAME_EMPTY : new Error(PROFILE_NAME_EMPTY);
  if (!in_app_shell()) return preview.rename_profile(profileId, trimmed);
  return invoke("cmd_rename_profile", { profileId, newName: trimmed });
}

export async function delete_profile(profileId: string): Promise<void> {
  if (!in_app_shell()) return preview.delete_profile(profileId);
  await invoke("cmd_delete_profile", { profileId });
}

export function switch_profile(profileId: string): Promise<Json> {
  if (!in_app_shell()) return preview.switch_profile(profileId);
  return invoke("cmd_switch_profile", { profileId });
}

export function export_profile_json(profileId: string, autoOpenFolder = true): Promise<string> {
  if (!in_app_shell()) return preview.export_profile_json(profileId);
  return invoke("cmd_export_profile_json", { profileId, autoOpenFolder });
}

export async function import_profile_json(): Promise<Json | null> {
  if (!in_app_shell()) return preview.import_profile_json();
  const path = await open_single({
    title: "选择脱敏词库包 (.json)",
    filters: [{ name: "词库包 JSON", extensions: ["json"] }],
  });
  if (path === null) return null;
  return invoke("cmd_import_profile_json", { path });
}

export function export_department_toml(args: {
  whitelist: string[];
  dictRaw: string;
  autoDictTerms: string[];
  filename?: string | null;
  autoOpenFolder: boolean;
}): Promise<string> {
  if (!in_app_shell()) return preview.export_department_toml(args);
  return invoke("cmd_export_department_toml", args);
}

export async function import_department_toml(): Promise<Json | null> {
  if (!in_app_shell()) return preview.import_department_toml();
  const path = await open_single({ filters: [{ name: "处室共享词库", extensions: ["toml"] }] });
  if (path === null) return null;
  return invoke("cmd_import_department_toml", { path });
}

// ---- settings, folders, hardware, security, process --------------------------

export function get_settings(): Promise<AppSettings> {
  if (!in_app_shell()) return preview.get_settings();
  return invoke("cmd_get_settings", {});
}

export async function save_settings(settings: AppSettings): Promise<void> {
  if (!in_app_shell()) return preview.save_settings(settings);
  await invoke("cmd_save_settings", { settings });
}

export function get_export_dir_info(): Promise<Json> {
  if (!in_app_shell()) return preview.get_export_dir_info();
  return invoke("cmd_get_export_dir_info", {});
}

export function open_export_dir(): Promise<string> {
  if (!in_app_shell()) return preview.open_export_dir();
  return invoke("cmd_open_export_dir", {});
}

export function open_models_dir(): Promise<string> {
  if (!in_app_shell()) return preview.open_models_dir();
  return invoke("cmd_open_models_dir", {});
}

export function get_hardware_info(computePreference?: string | null): Promise<Json> {
  if (!in_app_shell()) return preview.get_hardware_info(computePreference);
  return invoke("cmd_get_hardware_info", { computePreference: computePreference ?? null });
}

export function get_security_status(): Promise<Json> {
  if (!in_app_shell()) return preview.get_security_status();
  return invoke("cmd_get_security_status", {});
}

// True once the call returned (the process normally ends first); false outside the shell.
export async function exit_app(): Promise<boolean> {
  if (!in_app_shell()) return false;
  await invoke("cmd_exit_app", {});
  return true;
}

// ---- models -------------------------------------------------------------------

export function list_models(): Promise<Json[]> {
  if (!in_app_shell()) return preview.list_models();
  return invoke("cmd_list_models", {});
}

export function rescan_models(): Promise<Json[]> {
  if (!in_app_shell()) return preview.list_models();
  return invoke("cmd_rescan_models", {});
}

export async function download_model(modelId: string): Promise<void> {
  if (!in_app_shell()) return preview.download_model(modelId).then(() => {});
  await invoke("cmd_download_model", { modelId });
}

export function cancel_model_download(modelId: string): Promise<boolean> {
  if (!in_app_shell()) return preview.cancel_model_download(modelId);
  return invoke("cmd_cancel_model_download", { modelId });
}

export async function uninstall_model(modelId: string): Promise<void> {
  if (!in_app_shell()) return preview.uninstall_model(modelId);
  await invoke("cmd_uninstall_model", { modelId });
}

export async function import_offline_model(modelId: string): Promise<string | null> {
  if (!in_app_shell()) return preview.import_offline_model(modelId);
  const sourcePath = await open_single({ filters: [{ name: "离线模型包", extensions: ["onnx", "gguf", "zip", "bin"] }] });
  if (sourcePath === null) return null;
  return invoke("cmd_import_offline_model", { modelId, sourcePath });
}

// ---- updates --------------------------------------------------------------------

export function get_app_version(): Promise<string> {
  if (!in_app_shell()) return preview.get_app_version();
  return invoke("cmd_get_app_version", {});
}

export function get_update_status(): Promise<Json> {
  if (!in_app_shell()) return preview.get_update_status();
  return invoke("cmd_get_update_status", {});
}

export function check_for_update(autoDownload = true): Promise<Json> {
  if (!in_app_shell()) return preview.check_for_update();
  return invoke("cmd_check_for_update", { autoDownload });
}

export async function install_ready_update(): Promise<void> {
  if (!in_app_shell()) return preview.install_ready_update();
  await invoke("cmd_install_ready_update", {});
}

// ---- helpers without a command of their own ---------------------------------------

export async function pick_documents(): Promise<LoadOutcome[]> {
  if (!in_app_shell()) return [];
  const paths = await open_multiple({ filters: [{ name: "办公文档", extensions: DOCUMENT_EXTENSIONS }] });
  if (paths === null) return [];
  return load_files(paths);
}

// Outside the shell only: documents through the browser's own picker (several
// files of `accept`) or dropped on the page, read as text in the page.
export async function pick_browser_documents(accept: string): Promise<LoadOutcome[]> {
  return preview.read_browser_documents(await preview.pick_browser_files(accept, true));
}

export function read_dropped_documents(files: ReadonlyArray<File>): Promise<LoadOutcome[]> {
  return preview.read_browser_documents(files);
}

export async function pick_export_dir(current: string | null): Promise<string | null> {
  let picked: string | null;
  if (in_app_shell()) {
    picked = await open_single({
      directory: true,
      title: "选择默认导出文件夹",
      ...(current ? { defaultPath: current } : {}),
    });
  } else {
    picked = window.prompt("请输入自定义导出目录路径（留空则取消）：", current ?? "");
  }
  const trimmed = picked?.trim() ?? "";
  return trimmed === "" ? null : trimmed;
}

// ---- events -----------------------------------------------------------------------

export type QuickAction = "redact" | "restore";

export function subscribe_download_progress(handler: (progress: Json) => void): Promise<Release> {
  if (!in_app_shell()) return Promise.resolve(preview.subscribe("model-download-progress", handler));
  return listen_event("model-download-progress", handler);
}

export function subscribe_update_status(handler: (status: Json) => void): Promise<Release> {
  if (!in_app_shell()) return Promise.resolve(preview.subscribe("app-update-status", handler));
  return listen_event("app-update-status", handler);
}

export function subscribe_quick_action(handler: (action: QuickAction) => void): Promise<Release> {
  if (!in_app_shell()) return Promise.resolve(() => {});
  return listen_event("quick-clipboard-action", (payload) => handler(payload === "restore" ? "restore" : "redact"));
}

export interface DropEvent {
  type: "over" | "drop" | "leave";
  paths: string[];
}

// The shell's four drag-and-drop events, as the views receive them.
export const DRAG_EVENTS = {
  enter: "tr://drag-enter",
  over: "tr://drag-over",
  drop: "tr://drag-drop",
  leave: "tr://drag-leave",
} as const;

function paths_of(payload: unknown): string[] {
  const p = (payload as { paths?: unknown } | null)?.paths;
  return Array.isArray(p) ? p.filter((x): x is string => typeof x === "string") : [];
}

export async function subscribe_drag_drop(handler: (event: DropEvent) => void): Promise<Release> {
  if (!in_app_shell()) return () => {};
  const releases = await Promise.all([
    listen_event(DRAG_EVENTS.enter, (p) => handler({ type: "over", paths: paths_of(p) })),
    listen_event(DRAG_EVENTS.over, (p) => handler({ type: "over", paths: paths_of(p) })),
    listen_event(DRAG_EVENTS.drop, (p) => handler({ type: "drop", paths: paths_of(p) })),
    listen_event(DRAG_EVENTS.leave, () => handler({ type: "leave", paths: [] })),
  ]);
  return () => releases.forEach((r) => r());
}
