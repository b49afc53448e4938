// The browser preview behind the bridge: its local-storage stores, packs,
// simulated downloads and update checks, the department word-list reader, and
// that inside the desktop shell none of it is reached.
import assert from "node:assert/strict";
import { beforeEach, mock, test } from "node:test";
import * as bridge from "../../../ui/src/bridge/bridge";
import { parse_department_toml } from "../../../ui/src/bridge/department_toml";
import * as preview from "../../../ui/src/bridge/preview";
import { MODEL_CATALOGUE, default_settings } from "../../../ui/src/vocabulary/defaults";
import { install_storage, set_user_agent } from "./preview_support";

const SETTINGS = "tarnel_redaction_settings_v1";
const MODELS = "tarnel_redaction_models_v1";
const DICTIONARY = "tarnel_redaction_dictionary_v1";
const PROFILES = "tarnel_redaction_profiles_v1";

let store: Map<string, string>;

beforeEach(() => {
  delete (globalThis as any).window;
  store = install_storage();
  set_user_agent("Mozilla/5.0 (X11; Linux x86_64)");
  preview.reset_preview_for_testing();
});

const stored = (key: string) => JSON.parse(store.get(key) ?? "null");
const message = (text: string) => (e: unknown) => e instanceof Error && e.message === text;

test("settings store: missing, partial, odd and unreadable data", async () => {
  assert.deepEqual(await bridge.get_settings(), default_settings());
  store.set(SETTINGS, "{not json");
  assert.deepEqual(await bridge.get_settings(), default_settings());
  store.set(
    SETTINGS,
    JSON.stringify({
      strictOfflineMode: 1,
      customModelSourceUrl: "   ",
      customExportDir: "  /srv/out ",
      autoCheckUpdates: "no",
      modelSelectMode: "MULTI",
      enabledModelIds: ["uie", 3, null],
      computePreference: "cpu_only",
      acceptedDisclaimerVersion: 2.7,
      rules: { amount: false, placeholderStyle: "lenticular", contact: "x" },
      themeMode: "dark",
      globalShortcut: " Ctrl+Q ",
      activeProfileId: "",
    }),
  );
  const s = await bridge.get_settings();
  assert.equal(s.strictOfflineMode, true);
  assert.equal(s.customModelSourceUrl, null);
  assert.equal(s.customExportDir, "/srv/out");
  assert.equal(s.autoCheckUpdates, true);
  assert.equal(s.modelSelectMode, "single");
  assert.deepEqual(s.enabledModelIds, ["uie"]);
  assert.equal(s.computePreference, "cpu_only");
  assert.equal(s.acceptedDisclaimerVersion, 2);
  assert.deepEqual(s.rules, { ...default_settings().rules, amount: false, contact: true, placeholderStyle: "lenticular" });
  assert.equal(s.themeMode, "dark");
  assert.equal(s.globalShortcut, "Ctrl+Q");
  assert.equal(s.activeProfileId, "default");
  for (const v of [-1, Infinity, "3"]) {
    store.set(SETTINGS, JSON.stringify({ acceptedDisclaimerVersion: v }));
    assert.equal((await bridge.get_settings()).acceptedDisclaimerVersion, 0, String(v));
  }
  // A refused write is ignored without a message.
  install_storage({}, true);
  await bridge.save_settings({ ...default_settings(), themeMode: "dark" });
  assert.equal((await bridge.get_settings()).themeMode, "system");
});

test("model store: catalogue order and entries, stored install state only", async () => {
  store.set(
    MODELS,
    JSON.stringify([
      { id: "stranger", installed: true },
      { id: "uie", installed: 1, enabled: true, localPath: "/m/uie.onnx", installOrigin: "downloaded" },
    ]),
  );
  const models = (await bridge.list_models()) as typeof MODEL_CATALOGUE[number][];
  assert.deepEqual(models.map((m) => m.id), MODEL_CATALOGUE.map((m) => m.id));
  const uie = models.find((m) => m.id === "uie")!;
  assert.deepEqual([uie.installed, uie.enabled, uie.localPath, uie.installOrigin, uie.verificationStatus], [true, false, "/m/uie.onnx", "downloaded", null]);
  assert.equal(models[0].installed, true);
  for (const raw of ["[]", "nonsense", "{}"]) {
    store.set(MODELS, raw);
    assert.deepEqual(await bridge.list_models(), MODEL_CATALOGUE.map((m) => ({ ...m })), raw);
  }
});

test("models: import, uninstall and their refusals", async () => {
  const path = await bridge.import_offline_model("lfm25");
  assert.equal(path, "~/.tredaction/models/lfm25/model_quantized.onnx");
  let m = ((await bridge.list_models()) as any[]).find((x) => x.id === "lfm25");
  assert.deepEqual([m.installed, m.installOrigin, m.verificationStatus], [true, "manual_import", "unverified_custom"]);
  assert.match(m.installedAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  await bridge.uninstall_model("lfm25");
  m = ((await bridge.list_models()) as any[]).find((x) => x.id === "lfm25");
  assert.deepEqual([m.installed, m.localPath, m.installOrigin, m.installedAt], [false, null, null, null]);
  await assert.rejects(bridge.uninstall_model("corvane"), message("内置基线模型不可卸载"));
  await assert.rejects(bridge.import_offline_model("nope"), message("未知模型 ID: nope"));
  await assert.rejects(bridge.download_model("nope"), message("未知模型 ID: nope"));
});

// Runs a simulated download under mocked timers, recording its events.
function downloading(modelId: string) {
  const events: any[] = [];
  const release = preview.subscribe("model-download-progress", (p) => events.push(p));
  let outcome: unknown = "pending";
  bridge.download_model(modelId).then(
    () => (outcome = "done"),
    (e) => (outcome = e.message),
  );
  return { events, release, outcome: () => outcome };
}

const settle = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};

test("simulated download: progress, completion and a second attempt while running", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout"] });
  const d = downloading("uie");
  const T = 102899812;
  assert.deepEqual(d.events, [{ modelId: "uie", downloadedBytes: Math.round(0.15 * T), totalBytes: T, speedBytesPerSec: 12800000, stage: "downloading", error: null }]);
  await assert.rejects(bridge.download_model("uie"), message("该模型正在下载中，请勿重复发起"));
  t.mock.timers.tick(560);
  await settle();
  assert.deepEqual(d.events.map((e) => [e.stage, e.downloadedBytes]), [
    ["downloading", Math.round(0.15 * T)],
    ["downloading", Math.round(0.48 * T)],
    ["downloading", Math.round(0.85 * T)],
    ["verifying", T],
    ["done", T],
  ]);
  assert.equal(d.outcome(), "done");
  const m = ((await bridge.list_models()) as any[]).find((x) => x.id === "uie");
  assert.deepEqual([m.installed, m.localPath, m.installOrigin, m.verificationStatus], [true, "~/.tredaction/models/uie/model.int8.onnx", "downloaded", "verified"]);
});

test("simulated download: cancelled at 200 ms", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout"] });
  const d = downloading("lfm25");
  t.mock.timers.tick(200);
  assert.equal(await bridge.cancel_model_download("lfm25"), true);
  await settle();
  t.mock.timers.tick(1000);
  await settle();
  assert.deepEqual(d.events.map((e) => e.stage), ["downloading", "downloading", "cancelled"]);
  assert.deepEqual(d.events[2], { modelId: "lfm25", downloadedBytes: 0, totalBytes: null, speedBytesPerSec: 0, stage: "cancelled", error: null });
  assert.equal(d.outcome(), "模型下载已取消");
  assert.equal(((await bridge.list_models()) as any[]).find((x) => x.id === "lfm25").installed, false);
  assert.equal(await bridge.cancel_model_download("lfm25"), false);
});

test("simulated download: refusals and the fail-once source", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout"] });
  const STRICT = "当前已开启严格纯离线模式，已禁止应用内模型下载。请先关闭严格纯离线模式，或使用「手动导入」安装模型包。";
  const NO_SOURCE = "当前模型暂无内置公开直链，请配置自定义下载源或使用「手动导入」。";
  const cases: Array<[string, Record<string, unknown>, string, string]> = [
    ["strict offline", { strictOfflineMode: true }, "uie", STRICT],
    ["no public source", {}, "aiguard", NO_SOURCE],
  ];
  for (const [name, settings, id, text] of cases) {
    store.set(SETTINGS, JSON.stringify(settings));
    const d = downloading(id);
    await settle();
    assert.equal(d.outcome(), text, name);
    assert.deepEqual(d.events, [{ modelId: id, downloadedBytes: 0, totalBytes: null, speedBytesPerSec: 0, stage: "error", error: text }], name);
    d.release();
  }
  // A custom source lets a model without a public link download; "fail-once" fails its first attempt only.
  store.set(SETTINGS, JSON.stringify({ customModelSourceUrl: "https://mirror.test/fail-once/" }));
  const first = downloading("aiguard");
  t.mock.timers.tick(280);
  await settle();
  assert.equal(first.outcome(), "镜像源连接超时，请检查网络或点击「重试」");
  const T = Math.round(420 * 1024 * 1024);
  assert.deepEqual(first.events.at(-1), { modelId: "aiguard", downloadedBytes: Math.round(0.48 * T), totalBytes: T, speedBytesPerSec: 0, stage: "error", error: "镜像源连接超时，请检查网络或点击「重试」" });
  first.release();
  const second = downloading("aiguard");
  t.mock.timers.tick(560);
  await settle();
  assert.equal(second.outcome(), "done");
});

test("size texts become byte totals", () => {
  const cases: Array<[string, number]> = [
    ["98 MB", 98 * 1024 ** 2],
    ["1.5gb", Math.round(1.5 * 1024 ** 3)],
    ["约 512 KB", 512 * 1024],
    ["unknown", 78643200],
  ];
  for (const [text, want] of cases) assert.equal(preview.size_text_bytes(text), want, text);
});

test("saving with strict offline mode cancels downloads and blocks updates unless one is ready", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout"] });
  const d = downloading("uie");
  const statuses: string[] = [];
  preview.subscribe("app-update-status", (s: any) => statuses.push(s.kind));
  await bridge.save_settings({ ...default_settings(), strictOfflineMode: true });
  await settle();
  assert.equal(d.outcome(), "模型下载已取消");
  assert.equal(((await bridge.get_update_status()) as any).kind, "blocked_by_offline_mode");
  assert.equal(stored(SETTINGS).strictOfflineMode, true);
  await bridge.save_settings(default_settings());
  assert.equal(((await bridge.get_update_status()) as any).kind, "idle");
  assert.deepEqual(statuses, ["blocked_by_offline_mode", "idle"]);

  preview.updater_mock.emitStatus({ kind: "ready_to_install", version: "0.4.0" });
  await bridge.save_settings({ ...default_settings(), strictOfflineMode: true });
  assert.equal(((await bridge.get_update_status()) as any).kind, "ready_to_install");
  await bridge.install_ready_update();
  assert.equal(preview.updater_mock.getInstallCount(), 1);
});

test("update checks: result, hook, strict offline before and during the check", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout"] });
  const seen: string[] = [];
  const release = preview.subscribe("app-update-status", (s: any) => seen.push(s.kind));
  const check = async (during?: () => void) => {
    const p = bridge.check_for_update();
    during?.();
    t.mock.timers.tick(120);
    return ((await p) as any).kind;
  };
  assert.equal(await check(), "up_to_date");
  preview.updater_mock.setCheckResult({ kind: "ready_to_install", version: "0.4.0" });
  assert.equal(await check(), "ready_to_install");
  assert.equal(await check(() => store.set(SETTINGS, JSON.stringify({ strictOfflineMode: true }))), "blocked_by_offline_mode");
  // Already offline: blocked at once, without "checking".
  seen.length = 0;
  assert.equal(((await bridge.check_for_update()) as any).kind, "blocked_by_offline_mode");
  assert.deepEqual(seen, ["blocked_by_offline_mode"]);
  release();

  preview.updater_mock.reset();
  assert.equal(((await bridge.get_update_status()) as any).kind, "idle");
  assert.equal(preview.updater_mock.getInstallCount(), 0);
  await assert.rejects(bridge.install_ready_update(), message("当前没有已就绪的更新包可安装"));
});

test("packs: first start migrates the legacy word list once", async () => {
  // Without legacy data nothing is written until a pack operation.
  await bridge.list_profiles();
  assert.equal(store.has(PROFILES), false);
  assert.deepEqual(await bridge.load_dictionary_profile(), { exists: false, version: 1, dictRaw: "", whitelist: [] });

  store.set(DICTIONARY, JSON.stringify({ version: 3, dictRaw: "澜沧新能 => 企", whitelist: ["国家能源局", 4] }));
  const [summary] = (await bridge.list_profiles()) as any[];
  assert.deepEqual([summary.id, summary.name, summary.isDefault, summary.dictCount, summary.whitelistCount], ["default", "通用", true, 1, 1]);
  assert.notEqual(summary.updatedAt, "");
  const written = store.get(PROFILES);
  assert.equal(stored(PROFILES).default.dictRaw, "澜沧新能 => 企");
  await bridge.list_profiles();
  assert.equal(store.get(PROFILES), written);
  assert.deepEqual(await bridge.load_dictionary_profile(), { exists: true, version: 3, dictRaw: "澜沧新能 => 企", whitelist: ["国家能源局"] });
});

test("packs: create, name clashes, rename, switch and delete", async () => {
  const a = (await bridge.create_profile(" 财务 ", "甲 => 企", [" x ", "", "x", "y"])) as any;
  assert.match(a.id, /^p_[0-9a-z]+_[0-9a-z]{4}$/);
  assert.deepEqual([a.name, a.whitelist, a.version], ["财务", ["x", "y"], 1]);
  const b = (await bridge.create_profile("财务")) as any;
  assert.equal(b.name, "财务 (2)");
  await assert.rejects(bridge.rename_profile(b.id, "财务"), message("已存在名为「财务」的词库包，请换一个名称"));
  assert.equal(((await bridge.rename_profile(b.id, "财务 (2)")) as any).name, "财务 (2)");
  await assert.rejects(bridge.rename_profile("default", "x"), message("默认「通用」词库包不支持重命名"));
  await assert.rejects(bridge.rename_profile("gone", "x"), message("未找到词库包：gone"));
  await assert.rejects(bridge.get_profile("gone"), message("未找到词库包：gone"));
  await bridge.create_profile("阿");
  assert.deepEqual(((await bridge.list_profiles()) as any[]).map((p) => p.name), ["通用", "阿", "财务", "财务 (2)"]);

  await bridge.switch_profile(a.id);
  assert.equal(stored(SETTINGS).activeProfileId, a.id);
  await bridge.delete_profile(a.id);
  assert.equal(stored(SETTINGS).activeProfileId, "default");
  await assert.rejects(bridge.delete_profile(a.id), message(`未找到词库包：${a.id}`));
  await assert.rejects(bridge.delete_profile("default"), message("默认「通用」词库包不可删除"));
});

test("packs: the 1000th pack of one name falls back to a time suffix", async () => {
  const packs: Record<string, unknown> = { default: { version: 1, id: "default", name: "通用", dictRaw: "", whitelist: [], updatedAt: "" } };
  packs.p0 = { id: "p0", name: "包", dictRaw: "", whitelist: [], updatedAt: "" };
  for (let n = 2; n <= 999; n++) packs[`p${n}`] = { id: `p${n}`, name: `包 (${n})`, dictRaw: "", whitelist: [], updatedAt: "" };
  store.set(PROFILES, JSON.stringify(packs));
  assert.match(((await bridge.create_profile("包")) as any).name, /^包_[0-9a-z]+$/);
});

test("packs: saving the default pack also writes the legacy word list", async () => {
  const saved = (await bridge.save_profile({ id: "default", name: "改名", dictRaw: "乙 => 人", whitelist: ["a", " a ", ""], updatedAt: "" })) as any;
  assert.deepEqual([saved.name, saved.whitelist], ["通用", ["a"]]);
  assert.deepEqual(stored(DICTIONARY), { version: 1, dictRaw: "乙 => 人", whitelist: ["a"] });
  store.delete(DICTIONARY);
  const other = (await bridge.create_profile("其他")) as any;
  await bridge.save_profile({ ...other, name: " 其他二 " });
  assert.equal(store.has(DICTIONARY), false);
  assert.equal(((await bridge.get_profile(other.id)) as any).name, "其他二");
});

test("pack files: what an imported pack must hold", async () => {
  const cases: Array<[string, string | null, string]> = [
    ['{"name":" 法务 ","dictRaw":"甲 => 企","whitelist":["w"]}', null, "甲 => 企"],
    ['{"name":"旧版","mustRedact":"乙 => 人"}', null, "乙 => 人"],
    ['{"name":"仅白名单","whitelist":[]}', null, ""],
    ['{"name":"  ","dictRaw":""}', "词库包缺少有效的 name 字段", ""],
    ['["x"]', "词库包缺少有效的 name 字段", ""],
    ['{"name":"空"}', "词库包缺少 dictRaw 或 whitelist 字段", ""],
  ];
  for (const [text, error, dictRaw] of cases) {
    if (error) await assert.rejects(preview.import_profile_text(text), message(error), text);
    else assert.equal((await preview.import_profile_text(text)).dictRaw, dictRaw, text);
  }
  await assert.rejects(preview.import_profile_text("{oops"), SyntaxError);
});

test("department word list reader", () => {
  const text = [
    "# 处室共享词库",
    "version = 2",
    "whitelist = [",
    '  "国家能源局", " ",',
    "  '办公室'",
    "]",
    "",
    "[[dictionary]]",
    'primary = "澜沧新能源科技股份有限公司"',
    'aliases = ["澜沧新能", "澜沧新能源科技股份有限公司", " ", "澜\\u6ca7"]',
    'category = "org"',
    "auto_added = true",
    "[[dictionary]]",
    "aliases = ['无主']",
    "[[dictionary]]",
    "primary = '青岚山'",
    'category = "planet"',
  ].join("\r\n");
  const r = parse_department_toml(text);
  assert.equal(r.version, 2);
  assert.deepEqual(r.whitelist, ["国家能源局", "办公室"]);
  assert.deepEqual(r.dictionary, [
    { primary: "澜沧新能源科技股份有限公司", aliases: ["澜沧新能", "澜沧"], category: "org", autoAdded: true },
    { primary: "青岚山", aliases: [], category: "term", autoAdded: false },
  ]);
  assert.equal(r.dictRaw, "澜沧新能源科技股份有限公司 | 澜沧新能 | 澜沧 => 企\n青岚山 => 词");

  const failures: Array<[string, string]> = [
    ["whitelist = [\n\"a\"", "解析处室共享词库 TOML 失败：数组未闭合"],
    ["[dictionary]\nprimary = \"a\"", "解析处室共享词库 TOML 失败：无法识别的行「[dictionary]」"],
    ["version = 0", "TOML 配置文件中的 version 字段无效"],
    ["version = \"x\"", "TOML 配置文件中的 version 字段无效"],
  ];
  for (const [input, text] of failures) assert.throws(() => parse_department_toml(input), message(text), input);
  assert.equal(parse_department_toml("").version, 1);
});

test("documents, exports and folders are computed, never written", async () => {
  const reports = (await bridge.inspect_documents_metadata([
    { ext: "docx", name: "请示.docx" },
    { ext: "xlsx", name: "台账.xlsx", sourcePath: "/d/台账.xlsx" },
    { ext: "txt", name: "a.txt", sourcePath: "/d/a.txt" },
  ])) as any[];
  assert.deepEqual(reports.map((r) => [r.docPath, r.docName, r.totalCount, r.items.map((i: any) => i.kind).join(",")]), [
    ["请示.docx", "请示.docx", 3, "author,last_modified_by,comments"],
    ["/d/台账.xlsx", "台账.xlsx", 2, "author,comments"],
  ]);
  const out = (await bridge.export_redacted({ items: [{ name: "a.b.docx", ext: "docx" }, { name: "无后缀", ext: "txt" }] })) as any;
  assert.deepEqual(out, {
    outputDir: "~/Documents/岑昕文档脱敏专家/导出/已脱敏",
    exportedPaths: ["~/Documents/岑昕文档脱敏专家/导出/已脱敏/a.b_已脱敏.docx", "~/Documents/岑昕文档脱敏专家/导出/已脱敏/无后缀_已脱敏.txt"],
  });
  store.set(SETTINGS, JSON.stringify({ customExportDir: " /srv/out " }));
  assert.deepEqual(((await bridge.export_restored({ items: [{ name: "x.md", ext: "md" }] })) as any).exportedPaths, ["/srv/out/已还原/x_已还原.md"]);
  assert.equal(await bridge.export_qmap([{}, {}], "pw", true), "/srv/out/映射与词库/批量任务_2条.qmap");
  assert.equal(
    await bridge.export_department_toml({ whitelist: [], dictRaw: "", autoDictTerms: [], autoOpenFolder: true }),
    "/srv/out/映射与词库/处室共享词库.toml",
  );
  assert.deepEqual(await bridge.get_export_dir_info(), { defaultDir: "~/Documents/岑昕文档脱敏专家/导出", effectiveDir: "/srv/out", isCustom: true });
  assert.equal(await bridge.open_export_dir(), "/srv/out");
  assert.equal(await bridge.open_models_dir(), "~/.tredaction/models");
  assert.equal(await bridge.import_qmap("pw"), null);
  assert.deepEqual(await bridge.load_files(["/a.txt"]), []);
});

test("hardware facts follow the browser's user agent", async () => {
  const cases: Array<[string, string | null, string, boolean, string[], string]> = [
    ["Mozilla/5.0 (Windows NT 10.0)", null, "windows", true, ["directml", "cpu"], "DirectML GPU 优先（自动回退 CPU）"],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X)", "auto", "macos", true, ["coreml", "cpu"], "Apple Silicon · Metal / CoreML 优先（自动回退 CPU）"],
    ["Mozilla/5.0 (X11; Linux x86_64)", null, "linux", false, ["cpu"], "未检测到可用 GPU 加速后端，已自动回退 CPU"],
    ["Mozilla/5.0 (Windows NT 10.0)", "cpu_only", "windows", true, ["cpu"], "仅 CPU 模式（已禁用 GPU 加速）"],
  ];
  for (const [ua, pref, os, gpu, chain, summary] of cases) {
    set_user_agent(ua);
    const h = (await bridge.get_hardware_info(pref)) as any;
    assert.deepEqual([h.os, h.gpuAvailable, h.onnxProviderChain, h.activeSummary], [os, gpu, chain, summary], ua);
  }
  // Without a preference the stored one counts.
  store.set(SETTINGS, JSON.stringify({ computePreference: "cpu_only" }));
  assert.equal(((await bridge.get_hardware_info()) as any).computePreference, "cpu_only");
});

test("security status: before a run, after runs, strict offline", async () => {
  let s = (await bridge.get_security_status()) as any;
  assert.deepEqual([s.activeModelName, s.activeBackend, s.lastRedactDurationMs], ["内置启发式基线", "CPU", null]);
  store.set(MODELS, JSON.stringify([{ id: "uie", installed: true, localPath: "/m/uie.onnx" }]));
  set_user_agent("Windows");
  const req = {
    docs: [{ id: "a", content: "联系人：林晓舟，电话13912345678" }, { id: "b", content: "澜沧新能" }],
    whitelist: [],
    dictRaw: "澜沧新能 => 企",
    autoDictTerms: [],
    rules: default_settings().rules,
    offlineModelEnabled: true,
    enabledModelIds: ["corvane", "uie"],
  };
  await bridge.redact_batch(req);
  s = await bridge.get_security_status();
  assert.equal(s.activeModelName, "内置启发式基线 等 2 个模型");
  assert.equal(s.activeBackend, "DirectML");
  assert.ok(s.lastRedactDurationMs >= 1);
  assert.deepEqual(s.lastLayerCounts, { dictCount: 1, regexCount: 1, modelCount: 1, lowConfidenceCount: 0 });
  await bridge.redact_batch({ ...req, offlineModelEnabled: false });
  s = await bridge.get_security_status();
  assert.deepEqual([s.activeModelName, s.activeBackend, s.lastLayerCounts.modelCount], ["未启用模型", "未启用模型", 0]);
  store.set(SETTINGS, JSON.stringify({ strictOfflineMode: true }));
  s = await bridge.get_security_status();
  assert.deepEqual([s.outboundRequestCount, s.recentOutboundRequests], [0, []]);
});

test("inside the desktop shell the preview is never reached", async () => {
  const reads: string[] = [];
  (globalThis as any).localStorage = {
    getItem: (k: string) => (reads.push(k), null),
    setItem: (k: string) => reads.push(k),
    removeItem: (k: string) => reads.push(k),
  };
  const previewEvents: string[] = [];
  preview.subscribe("model-download-progress", () => previewEvents.push("progress"));
  preview.subscribe("app-update-status", () => previewEvents.push("status"));
  const calls: string[] = [];
  (globalThis as any).window = {
    __TR_SHELL__: {
      invoke: async (cmd: string) => {
        calls.push(cmd);
        if (cmd === "plugin:dialog|open") return "/picked";
        return cmd === "cmd_load_files" || cmd === "cmd_restore_batch" ? [] : {};
      },
      listen: async () => async () => {},
    },
  };
  const mocked = mock.method(globalThis, "setTimeout");
  try {
    const settings = default_settings();
    await Promise.all([
      bridge.get_settings(),
      bridge.save_settings({ ...settings, strictOfflineMode: true }),
      bridge.list_models(),
      bridge.rescan_models(),
      bridge.download_model("uie"),
      bridge.cancel_model_download("uie"),
      bridge.uninstall_model("uie"),
      bridge.import_offline_model("uie"),
      bridge.redact_batch({ docs: [{ id: "a", content: "13912345678" }], rules: settings.rules }),
      bridge.restore_batch([]),
      bridge.get_security_status(),
      bridge.get_hardware_info(),
      bridge.get_export_dir_info(),
      bridge.list_profiles(),
      bridge.get_profile("default"),
      bridge.create_profile("x"),
      bridge.save_profile({}),
      bridge.rename_profile("p", "n"),
      bridge.delete_profile("p"),
      bridge.switch_profile("p"),
      bridge.load_dictionary_profile(),
      bridge.import_profile_json(),
      bridge.import_department_toml(),
      bridge.export_department_toml({ whitelist: [], dictRaw: "", autoDictTerms: [], autoOpenFolder: false }),
      bridge.export_redacted({ items: [] }),
      bridge.export_restored({ items: [] }),
      bridge.export_qmap([], "pw", false),
      bridge.inspect_documents_metadata([{ ext: "docx", name: "a.docx" }]),
      bridge.check_for_update(),
      bridge.get_update_status(),
      bridge.install_ready_update(),
      bridge.get_app_version(),
      bridge.open_models_dir(),
      bridge.open_export_dir(),
      bridge.subscribe_download_progress(() => {}),
      bridge.subscribe_update_status(() => {}),
    ]);
  } finally {
    mocked.mock.restore();
  }
  assert.deepEqual(reads, [], "local storage untouched");
  assert.deepEqual(previewEvents, [], "no preview event");
  assert.equal(mocked.mock.callCount(), 0, "no simulated timer");
  assert.equal(((await preview.get_update_status()) as any).kind, "idle");
  assert.ok(calls.includes("cmd_redact_batch") && calls.includes("cmd_download_model"));
});
