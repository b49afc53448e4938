// The preferences sheet's pure rules: sizes, progress texts, the memory
// estimate, the hardware summary, the custom source check, the model choice
// after a click or a mode change, and the update section's texts.
import assert from "node:assert/strict";
import { test } from "node:test";
import { normalize_model_enablement } from "../../../ui/src/shell/models";
import {
  change_select_mode,
  check_custom_source,
  chosen_model_ids,
  CUSTOM_SOURCE_ERROR,
  download_progress_text,
  format_byte_size,
  format_transfer_speed,
  hardware_summary,
  install_origin_label,
  listed_models,
  memory_estimate_mb,
  normalize_custom_source,
  toggle_model,
  update_check_disabled,
  update_check_label,
  update_check_toast,
  update_service_missing,
  update_download_text,
} from "../../../ui/src/settings/settings_logic";
import { MODEL_CATALOGUE, type ModelEntry } from "../../../ui/src/vocabulary/defaults";

// The catalogue with every model installed ("aiguard" is not engine-ready).
function installed(enabled: string[] = []): ModelEntry[] {
  return MODEL_CATALOGUE.map((m) => ({
    ...m,
    installed: true,
    enabled: enabled.includes(m.id),
  }));
}
const enabledIds = (list: ModelEntry[]) => list.filter((m) => m.enabled).map((m) => m.id);

test("byte sizes and speeds in multiples of 1024", () => {
  for (const [n, text] of [
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1536, "2 KB"],
    [1572864, "1.5 MB"],
    [1024 ** 3 * 1.255, "1.25 GB"],
  ] as const) {
    assert.equal(format_byte_size(n), text, String(n));
  }
  assert.equal(format_transfer_speed(0), "");
  assert.equal(format_transfer_speed(-5), "");
  assert.equal(format_transfer_speed(2048), "2 KB/s");
});

test("a download's progress box: stage, percent, sizes and speed", () => {
  const p = (downloadedBytes: number, totalBytes: number | null, speedBytesPerSec: number, stage = "downloading") => ({
    modelId: "uie",
    downloadedBytes,
    totalBytes,
    speedBytesPerSec,
    stage,
    error: null,
  });
  const cases: Array<[ReturnType<typeof p>, string, string, number | null]> = [
    [p(512 * 1024, 2 * 1024 * 1024, 4096), "正在下载... 25%", "512 KB / 2.0 MB · 4 KB/s", 25],
    // Without a total: a full bar, no percent, the downloaded size alone.
    [p(3 * 1024 * 1024, null, 0), "正在下载...", "3.0 MB", null],
    // A total of 0 gives no percent but is still shown.
    [p(10, 0, 0), "正在下载...", "10 B / 0 B", null],
    // More than the total is capped at 100.
    [p(300, 200, 0, "verifying"), "正在校验 SHA-256... 100%", "300 B / 200 B", 100],
    [p(2, 3, 0, "extracting"), "正在解压安装... 67%", "2 B / 3 B", 67],
  ];
  for (const [progress, text, detail, percent] of cases) {
    assert.deepEqual(download_progress_text(progress), { text, detail, percent });
  }
});

test("the update download line", () => {
  assert.deepEqual(update_download_text({ kind: "downloading", version: "0.4.0", downloadedBytes: 1024, totalBytes: 4096 }), {
    text: "正在下载新版本 v0.4.0… 25%",
    sizes: "1 KB / 4 KB",
    percent: 25,
  });
  assert.deepEqual(update_download_text({ kind: "downloading", version: "0.4.0", downloadedBytes: 100, totalBytes: null }), {
    text: "正在下载新版本 v0.4.0…",
    sizes: "100 B",
    percent: null,
  });
});

test("the memory estimate counts installed, enabled models while models are on", () => {
  const list = normalize_model_enablement(installed(), ["uie", "lfm25"], "multi");
  assert.equal(memory_estimate_mb(list, true), 260 + 420);
  assert.equal(memory_estimate_mb(list, false), 0);
  // A model marked enabled but not installed does not count.
  assert.equal(memory_estimate_mb(MODEL_CATALOGUE.map((m) => ({ ...m, enabled: true })), true), 0);
});

test("the hardware summary names both provider chains", () => {
  assert.equal(hardware_summary(null), "正在检测本机 GPU / CPU 硬件加速能力…");
  assert.equal(
    hardware_summary({ activeSummary: "CPU 推理", onnxProviderChain: ["directml", "cpu"], ggufProviderChain: ["cpu"] }),
    "CPU 推理 · ONNX: DirectML → CPU / GGUF: CPU",
  );
});

test("the custom source: scheme in any case, a host, trailing slashes cut", () => {
  for (const [input, expected] of [
    ["", { value: null }],
    ["   ", { value: null }],
    [" HTTPS://mirror.lan/models/// ", { value: "HTTPS://mirror.lan/models" }],
    ["http://127.0.0.1:8080", { value: "http://127.0.0.1:8080" }],
    ["https:///models", { error: CUSTOM_SOURCE_ERROR }],
    ["https:// host", { error: CUSTOM_SOURCE_ERROR }],
    ["ftp://mirror.lan", { error: CUSTOM_SOURCE_ERROR }],
    ["mirror.lan/models", { error: CUSTOM_SOURCE_ERROR }],
  ] as const) {
    assert.deepEqual(check_custom_source(input), expected, input);
  }
  assert.equal(normalize_custom_source(" https://a/b// "), "https://a/b");
  assert.equal(normalize_custom_source("  "), null);
  assert.equal(normalize_custom_source(null), null);
});

test("normalize_model_enablement keeps the first chosen model in single mode", () => {
  const cases: Array<[string[], string, string[]]> = [
    [["uie", "lfm25"], "single", ["uie"]],
    [["lfm25", "uie"], "single", ["uie"]], // list order, not the stored order
    [["uie", "lfm25"], "multi", ["uie", "lfm25"]],
    [["aiguard", "lfm25"], "single", ["lfm25"]], // not engine-ready: never chosen
    [["gone"], "multi", []],
    [[], "single", []],
  ];
  for (const [ids, mode, expected] of cases) {
    assert.deepEqual(enabledIds(normalize_model_enablement(installed(), ids, mode)), expected, `${ids} ${mode}`);
  }
  // Models not installed are never enabled.
  assert.deepEqual(enabledIds(normalize_model_enablement(MODEL_CATALOGUE, ["uie"], "multi")), []);
});

test("a click on a model's input: single picks it, multi flips it, others stay", () => {
  const start = installed(["corvane", "uie"]);
  assert.deepEqual(enabledIds(toggle_model(start, "lfm25", "single")!), ["lfm25"]);
  assert.deepEqual(enabledIds(toggle_model(start, "lfm25", "multi")!), ["corvane", "uie", "lfm25"]);
  assert.deepEqual(enabledIds(toggle_model(start, "uie", "multi")!), ["corvane"]);
  // Every model can be switched off in multi mode.
  const none = toggle_model(toggle_model(start, "uie", "multi")!, "corvane", "multi")!;
  assert.deepEqual(chosen_model_ids(none), []);
  // Not engine-ready or not installed: nothing happens.
  assert.equal(toggle_model(start, "aiguard", "single"), null);
  assert.equal(toggle_model(MODEL_CATALOGUE.map((m) => ({ ...m })), "uie", "multi"), null);
  assert.equal(toggle_model(start, "missing", "multi"), null);
});

test("a change of the selection mode", () => {
  const multi = installed(["uie", "lfm25"]);
  const single = change_select_mode(multi, "single", ["uie", "lfm25"]);
  assert.deepEqual(enabledIds(single.models), ["uie"]);
  assert.deepEqual(single.enabledModelIds, ["uie"]);
  const back = change_select_mode(single.models, "multi", ["uie"]);
  assert.deepEqual(enabledIds(back.models), ["uie"]);
  assert.deepEqual(back.enabledModelIds, ["uie"]);
  assert.deepEqual(change_select_mode(installed([]), "single", []).enabledModelIds, []);
});

test("cards are shown for engine-ready or installed models; origin labels", () => {
  assert.deepEqual(
    listed_models(MODEL_CATALOGUE).map((m) => m.id),
    ["corvane", "uie", "lfm25"],
  );
  assert.deepEqual(
    listed_models(installed()).map((m) => m.id),
    ["corvane", "uie", "aiguard", "lfm25"],
  );
  assert.equal(install_origin_label("downloaded"), "在线下载");
  assert.equal(install_origin_label("manual_import"), "手动导入");
  assert.equal(install_origin_label("local_scan"), "目录扫描");
  assert.equal(install_origin_label("builtin"), null);
  assert.equal(install_origin_label(null), null);
});

test("the update section's check button and the manual check's toasts", () => {
  for (const [kind, strict, label, disabled] of [
    ["idle", false, "检查更新", false],
    ["checking", false, "检查中…", true],
    ["downloading", false, "下载中…", true],
    ["ready_to_install", true, "检查更新", true],
    ["checking", true, "检查中…", true],
    ["error", false, "检查更新", false],
  ] as const) {
    assert.equal(update_check_label(kind), label, kind);
    assert.equal(update_check_disabled(kind, strict), disabled, `${kind} ${strict}`);
  }
  assert.equal(update_check_toast({ kind: "up_to_date" }), "当前已是最新版本");
  assert.equal(update_check_toast({ kind: "ready_to_install", version: "0.4.0" }), "发现新版本 v0.4.0 并已下载就绪");
  assert.equal(update_check_toast({ kind: "error", message: "检查更新失败: x" }), "检查更新失败: x");
  assert.equal(update_check_toast({ kind: "checking" }), null);
  assert.equal(update_check_toast({ kind: "downloading", version: "0.4.0" }), null);
});

test("a build without an update service is told apart from a failed check", () => {
  assert.equal(update_service_missing({ kind: "error", message: "未配置更新服务" }), true);
  assert.equal(update_service_missing({ kind: "error", message: "检查更新失败: 未配置更新服务" }), false);
  assert.equal(update_service_missing({ kind: "idle" }), false);
  assert.equal(update_service_missing({ kind: "blocked_by_offline_mode" }), false);
});
