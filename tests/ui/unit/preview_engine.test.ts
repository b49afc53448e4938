// The browser preview's reduced redaction and restore engine: which spans it
// takes, how overlaps resolve, how tokens are numbered and shared, and how
// rewritten text is restored.
import assert from "node:assert/strict";
import { beforeEach, test } from "node:test";
import {
  emulate_redact_batch,
  emulate_restore_batch,
  type EmulatedRedactRequest,
} from "../../../ui/src/bridge/preview_engine";
import { merge_session_mappings } from "../../../ui/src/redact/session_table";
import { DEFAULT_RULES, type RuleConfig } from "../../../ui/src/vocabulary/defaults";
import type { MappingEntry } from "../../../ui/src/vocabulary/records";
import { install_storage, set_user_agent } from "./preview_support";

beforeEach(() => {
  install_storage();
  set_user_agent("Mozilla/5.0 (X11; Linux x86_64)");
});

function request(content: string | string[], over: Partial<EmulatedRedactRequest> & { rules?: Partial<RuleConfig> } = {}) {
  const docs = (Array.isArray(content) ? content : [content]).map((c, i) => ({ id: `d${i}`, name: `d${i}.txt`, content: c }));
  return emulate_redact_batch({
    whitelist: [],
    dictRaw: "",
    autoDictTerms: [],
    offlineModelEnabled: true,
    enabledModelIds: ["corvane"],
    computePreference: "auto",
    ...over,
    docs,
    rules: { ...DEFAULT_RULES, ...(over.rules ?? {}) },
  });
}

// "token=orig" for every token segment of the first document.
function spans(content: string, over: Parameters<typeof request>[1] = {}): string[] {
  return request(content, over).results[0].segments.flatMap((s) => (s.kind === "token" ? [`${s.token}=${s.orig}`] : []));
}

test("pattern rules: what each rule takes and where its boundaries lie", () => {
  const cases: Array<[string, string, Parameters<typeof request>[1], string[]]> = [
    ["two mobiles separated by one comma", "电话13912345678,13800138000。", {}, ["〔号01〕=13912345678", "〔号02〕=13800138000"]],
    ["a longer digit run is no mobile", "编号139123456789", {}, []],
    ...["\n", "\r\n", "\t", " ", ",", "，", "、", ";"].map(
      (sep): [string, string, Parameters<typeof request>[1], string[]] => [
        `a list of mobiles and cards separated by ${JSON.stringify(sep)}`,
        ["13912345678", "13800138000", "11010519880612407X", "10.0.0.1", "10.0.0.2"].join(sep),
        {},
        ["〔号01〕=13912345678", "〔号02〕=13800138000", "〔证01〕=11010519880612407X", "〔网01〕=10.0.0.1", "〔网02〕=10.0.0.2"],
      ],
    ),
    ["18-digit identity number wins over the digit run", "证件11010519880612407X", {}, ["〔证01〕=11010519880612407X"]],
    ["identity number without a letter", "号110105198806124071", {}, ["〔证01〕=110105198806124071"]],
    ["bank card", "账号6222021234567890128", {}, ["〔卡01〕=6222021234567890128"]],
    ["credit code", "代码91110108MA01ABCD2H。", {}, ["〔码01〕=91110108MA01ABCD2H"]],
    ["e-mail", "写信给 lin.xz@lancang-energy.cn 即可", {}, ["〔邮01〕=lin.xz@lancang-energy.cn"]],
    ["amount with sign, unit kept outside", "金额¥1,200.50万元整", {}, ["〔金01〕=1,200.50"]],
    ["amount with sign, unit inside", "金额¥1,200.50万元整", { rules: { keepAmountUnit: false } }, ["〔金01〕=¥1,200.50万元"]],
    ["currency code after a letter is no amount", "XUSD 500", {}, []],
    ["currency code", "合计 USD 500 元", {}, ["〔金01〕=500"]],
    ["number with currency word", "追加投资 3,860 万元", {}, ["〔金01〕=3,860"]],
    ["capital numerals without the leading 人民币", "人民币叁仟元整", {}, ["〔金01〕=叁仟元整"]],
    ["人民币 with capital numerals", "人民币贰佰万整", {}, ["〔金01〕=贰佰万整"]],
    ["人民币 with zeros alone is no amount", "人民币零零", {}, []],
    ["document number", "澜新能发〔2024〕17号文件", { rules: { orgPerson: false } }, ["〔文01〕=澜新能发〔2024〕17号"]],
    ["secret key", "密钥 sk-proj-7fA2kLm9Qx3Zp8Rt 已吊销", {}, ["〔密01〕=sk-proj-7fA2kLm9Qx3Zp8Rt"]],
    ["access key id", "AKIAABCDEFGHIJKLMNOP", {}, ["〔密01〕=AKIAABCDEFGHIJKLMNOP"]],
    ["private address and internal host", "10.12.3.45 连 scada.plant.internal", {}, ["〔网01〕=10.12.3.45", "〔域01〕=scada.plant.internal"]],
    ["public address is not taken", "8.8.8.8", {}, []],
    ["lenticular brackets", "电话13912345678", { rules: { placeholderStyle: "lenticular" } }, ["【号01】=13912345678"]],
  ];
  for (const [name, content, over, want] of cases) assert.deepEqual(spans(content, over), want, name);
});

test("amounts share their accepted ranges, whitelisted ones included", () => {
  // Pattern 1 accepts "¥500元"; pattern 3 would take "500元" inside it and must not.
  assert.deepEqual(spans("付¥500元"), ["〔金01〕=500"]);
  const r = request("付¥500元", { whitelist: ["¥500元"] });
  assert.equal(r.results[0].redactedText, "付¥500元");
});

test("rule switches: each group runs only when its switch is on", () => {
  const text = "联系人：林晓舟，手机13912345678，¥300元，10.0.0.1，澜沧新能";
  const dictRaw = "澜沧新能 => 企";
  const cases: Array<[Partial<RuleConfig>, boolean, string[]]> = [
    [{}, true, ["〔人01〕=林晓舟", "〔号01〕=13912345678", "〔金01〕=300", "〔网01〕=10.0.0.1", "〔企01〕=澜沧新能"]],
    [{ orgPerson: false }, true, ["〔号01〕=13912345678", "〔金01〕=300", "〔网01〕=10.0.0.1"]],
    [{ contact: false, amount: false, tech: false }, true, ["〔人01〕=林晓舟", "〔企01〕=澜沧新能"]],
    [{}, false, ["〔号01〕=13912345678", "〔金01〕=300", "〔网01〕=10.0.0.1", "〔企01〕=澜沧新能"]],
  ];
  for (const [rules, offline, want] of cases) {
    assert.deepEqual(spans(text, { rules, dictRaw, offlineModelEnabled: offline }), want, JSON.stringify([rules, offline]));
  }
});

test("overlaps: longer term, word list over pattern, pattern over heuristic", () => {
  const dictRaw = "北辰 => 企\n北辰重工 => 企\n王一 => 人";
  // The longer word-list term wins over the shorter one inside it.
  assert.deepEqual(spans("北辰重工", { dictRaw }), ["〔企01〕=北辰重工"]);
  // A word-list span beats an overlapping pattern span, even when shorter.
  assert.deepEqual(spans("号13912345678", { dictRaw: "5678 => 词" }), ["〔词01〕=5678"]);
  // A pattern span beats the heuristic name it overlaps; touching spans both stay.
  assert.deepEqual(spans("王处长〔2024〕3号"), ["〔文01〕=王处长〔2024〕3号"]);
  assert.deepEqual(spans("王处长"), ["〔人01〕=王处长"]);
  assert.deepEqual(spans("姓名：王一a@b.cn"), ["〔人01〕=王一", "〔邮01〕=a@b.cn"]);
});

test("heuristic names: contact labels and titles, confidence and discoveries", () => {
  const r = request("参会：张伟经理。联系人：林晓舟", { dictRaw: "" });
  const doc = r.results[0];
  assert.deepEqual(
    doc.segments.filter((s) => s.kind === "token"),
    [
      { kind: "token", token: "〔人01〕", orig: "张伟经理", category: "person", source: "model", confidence: 0.78 },
      { kind: "token", token: "〔人02〕", orig: "林晓舟", category: "person", source: "model", confidence: 0.92 },
    ],
  );
  assert.deepEqual(doc.layerStats, { dictCount: 0, regexCount: 0, modelCount: 2, lowConfidenceCount: 1 });
  assert.deepEqual(r.discoveredTerms, [
    { text: "张伟经理", category: "person" },
    { text: "林晓舟", category: "person" },
  ]);
  // A whitelisted name is skipped; a listed one is found by the word list instead.
  assert.deepEqual(spans("联系人：林晓舟", { whitelist: [" 林晓舟 "] }), []);
  const listed = request("联系人：林晓舟", { dictRaw: "林晓舟 => 人" });
  assert.equal(listed.results[0].segments[1].kind === "token" && listed.results[0].segments[1].source, "dict");
  assert.deepEqual(listed.discoveredTerms, []);
});

test("word list: whitelist, aliases, auto and session terms", () => {
  const dictRaw = "澜沧新能源科技股份有限公司 | 澜沧新能 => 企\n国家能源局 => 企";
  const cases: Array<[string, Parameters<typeof request>[1], string[]]> = [
    [
      "aliases share the group's category",
      { dictRaw },
      ["〔企01〕=澜沧新能源科技股份有限公司", "〔企02〕=澜沧新能", "〔企03〕=国家能源局"],
    ],
    ["a whitelisted term stays even when listed", { dictRaw, whitelist: ["国家能源局", "澜沧新能"] }, ["〔企01〕=澜沧新能源科技股份有限公司"]],
    [
      "a term inside a whitelisted text stays with it",
      { dictRaw, whitelist: [" 澜沧新能源科技股份有限公司 "] },
      ["〔企01〕=澜沧新能", "〔企02〕=国家能源局"],
    ],
    ["a term across two whitelisted texts, in neither, is taken", { dictRaw, whitelist: ["国家能源", "源局批复"] }, [
      "〔企01〕=澜沧新能源科技股份有限公司",
      "〔企02〕=澜沧新能",
      "〔企03〕=国家能源局",
    ]],
    ["a term inside a whitelisted stretch stays", { dictRaw, whitelist: ["，国家能源局批复"] }, [
      "〔企01〕=澜沧新能源科技股份有限公司",
      "〔企02〕=澜沧新能",
    ]],
    [
      "session terms join the list",
      { sessionTerms: [{ primary: "青岚山", aliases: [], category: "project" }] },
      ["〔项01〕=青岚山"],
    ],
    ["the first listing decides the category", { dictRaw: "青岚山 => 项\n青岚山 => 企" }, ["〔项01〕=青岚山"]],
  ];
  for (const [name, over, want] of cases) {
    assert.deepEqual(spans("澜沧新能源科技股份有限公司即澜沧新能，国家能源局批复青岚山", over), want, name);
  }
});

test("token scopes: shared across documents or numbered per document", () => {
  const docs = ["电话13912345678", "电话13800138000，又13912345678"];
  const shared = request(docs);
  assert.deepEqual(shared.results.map((r) => r.redactedText), ["电话〔号01〕", "电话〔号02〕，又〔号01〕"]);
  assert.deepEqual(shared.globalMappings.map((m) => `${m.token}=${m.orig}`), ["〔号01〕=13912345678", "〔号02〕=13800138000"]);
  assert.deepEqual(shared.results[1].mappings.map((m) => m.token), ["〔号02〕", "〔号01〕"]);

  // Each document maps its own originals, numbering on from the documents
  // before it as the backend does: no token of the batch names two originals.
  const own = request(docs, { rules: { sharedMapping: false } });
  assert.deepEqual(own.results.map((r) => r.redactedText), ["电话〔号01〕", "电话〔号02〕，又〔号03〕"]);
  assert.deepEqual(own.globalMappings.map((m) => `${m.token}=${m.orig}`), [
    "〔号01〕=13912345678",
    "〔号02〕=13800138000",
    "〔号03〕=13912345678",
  ]);
});

test("the session's tokens seed the numbering, as in the backend", () => {
  const entry = (token: string, orig: string, category: MappingEntry["category"] = "phone"): MappingEntry => ({
    token,
    orig,
    category,
    source: "regex",
  });
  const docs = ["电话13912345678", "电话13800138000，又13912345678"];
  const cases: Array<[string, Partial<RuleConfig>, MappingEntry[], string[], string[]]> = [
    [
      "a seeded original keeps its token, a new one follows the highest, a gone one stays taken",
      {},
      [entry("〔号02〕", "13912345678"), entry("〔号05〕", "13700000000")],
      ["电话〔号02〕", "电话〔号06〕，又〔号02〕"],
      ["〔号02〕=13912345678", "〔号06〕=13800138000"],
    ],
    [
      "a token names one original; another category is another original",
      {},
      [entry("〔号01〕", "13700000000"), entry("〔号01〕", "13912345678"), entry("〔人03〕", "13800138000", "person")],
      ["电话〔号02〕", "电话〔号03〕，又〔号02〕"],
      ["〔号02〕=13912345678", "〔号03〕=13800138000"],
    ],
    [
      "lenticular style, separate scopes: the seeded token in every document",
      { sharedMapping: false, placeholderStyle: "lenticular" },
      [entry("〔号01〕", "13912345678"), entry("not a token", "13800138000")],
      ["电话【号01】", "电话【号02】，又【号01】"],
      ["【号01】=13912345678", "【号02】=13800138000"],
    ],
    [
      "leading zeros and brackets: one token, the first entry holds",
      {},
      [entry("〔号001〕", "13912345678"), entry("〔号01〕", "13700000000"), entry("（号3）", "13600000000")],
      ["电话〔号01〕", "电话〔号04〕，又〔号01〕"],
      ["〔号01〕=13912345678", "〔号04〕=13800138000"],
    ],
    [
      "the other bracket style first",
      {},
      [entry("【号01】", "13800138000"), entry("〔号01〕", "13912345678")],
      ["电话〔号02〕", "电话〔号01〕，又〔号02〕"],
      ["〔号02〕=13912345678", "〔号01〕=13800138000"],
    ],
    [
      "long numbers stay with their originals and are passed over",
      {},
      [entry("〔号9999999999999999999〕", "13912345678"), entry("〔号999999〕", "x"), entry("〔号1000000〕", "y")],
      ["电话〔号9999999999999999999〕", "电话〔号1000001〕，又〔号9999999999999999999〕"],
      ["〔号9999999999999999999〕=13912345678", "〔号1000001〕=13800138000"],
    ],
  ];
  for (const [name, rules, seed, texts, table] of cases) {
    const r = request(docs, { rules, sessionMappings: seed });
    assert.deepEqual(r.results.map((x) => x.redactedText), texts, name);
    assert.deepEqual(r.globalMappings.map((m) => `${m.token}=${m.orig}`), table, name);
    // Restored against the table the session grows, each text comes back.
    const grown = merge_session_mappings(seed, r.globalMappings);
    assert.equal(grown.conflict, false, name);
    const back = emulate_restore_batch(
      r.results.map((x) => ({ docId: x.docId, aiText: x.redactedText, mappings: grown.table })),
    );
    assert.deepEqual(back.map((x) => x.restoredText), docs, name);
    assert.deepEqual(back.map((x) => x.fuzzyCount), [0, 0], name);
  }
});

test("secrecy marks are listed once each, in order of appearance", () => {
  assert.deepEqual(request("内部资料 机密 内部资料 工作秘密").results[0].secretHits, ["内部资料", "机密", "工作秘密"]);
});

test("model warnings and backends come from the stored models", () => {
  localStorage.setItem(
    "tarnel_redaction_models_v1",
    JSON.stringify([
      { id: "uie", installed: true, localPath: "~/.tredaction/models/uie/model.int8.onnx" },
      { id: "lfm25", installed: true, localPath: "/x/Missing-tokenizer/model.onnx" },
      { id: "aiguard", installed: true, localPath: "/x/a.gguf" },
    ]),
  );
  const cases: Array<[string, string, string[], string[], string[]]> = [
    [
      "linux, auto",
      "Mozilla/5.0 (X11; Linux x86_64)",
      ["corvane", " uie ", "uie", "", "lfm25", "aiguard", "nope"],
      ["uie:cpu"],
      ["离线模型「多语言 BERT-NER (INT8)」加载失败", "离线模型「浙大 AIguard-0.6B-PII-Chinese」当前引擎尚未就绪"],
    ],
    ["windows", "Mozilla/5.0 (Windows NT 10.0; Win64; x64)", ["uie"], ["uie:directml"], []],
    ["mac", "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)", ["uie"], ["uie:coreml"], []],
  ];
  for (const [name, ua, ids, backends, warnings] of cases) {
    set_user_agent(ua);
    const r = request("x", { enabledModelIds: ids });
    assert.deepEqual(r.activeInferenceBackends!.map((b) => `${b.modelId}:${b.activeProvider}`), backends, name);
    assert.equal(r.modelWarnings!.length, warnings.length, name);
    warnings.forEach((w, i) => assert.ok(r.modelWarnings![i].startsWith(w), `${name}: ${r.modelWarnings![i]}`));
  }
  set_user_agent("Windows");
  assert.deepEqual(request("x", { enabledModelIds: ["uie"], computePreference: "cpu_only" }).activeInferenceBackends, [
    { modelId: "uie", activeProvider: "cpu", fellBackToCpu: false, fallbackReason: null },
  ]);
  localStorage.setItem("tarnel_redaction_models_v1", JSON.stringify([{ id: "uie", installed: true, localPath: "/m/Fallback-CPU/m.onnx" }]));
  assert.deepEqual(request("x", { enabledModelIds: ["uie"] }).activeInferenceBackends, [
    { modelId: "uie", activeProvider: "cpu", fellBackToCpu: true, fallbackReason: "GPU 加速提供程序初始化失败，已自动回退 CPU" },
  ]);
  // Without offline models or the name rules nothing is reported; without ids the stored setting counts.
  for (const over of [{ offlineModelEnabled: false }, { rules: { orgPerson: false } }]) {
    const r = request("x", { enabledModelIds: ["uie", "aiguard"], ...over });
    assert.deepEqual([r.activeInferenceBackends, r.modelWarnings], [[], []]);
  }
  localStorage.setItem("tarnel_redaction_settings_v1", JSON.stringify({ enabledModelIds: ["uie"] }));
  assert.equal(request("x", { enabledModelIds: null }).activeInferenceBackends!.length, 1);
});

test("restore: exact, fuzzy and unknown marks", () => {
  const mappings: MappingEntry[] = [
    { token: "〔企01〕", orig: "澜沧新能", category: "org", source: "dict" },
    { token: "【人01】", orig: "林晓舟", category: "person", source: "model" },
  ];
  const cases: Array<[string, boolean, string, number, number, string[]]> = [
    ["exact", false, "〔企01〕的报告", 1, 0, ["restored", "plain"]],
    ["ascii brackets stay suspected", false, "[企01]与〔企 01〕", 0, 2, ["fuzzy", "plain", "fuzzy"]],
    ["confirmed suspicions restore", true, "[企01]与〔企 01〕", 2, 0, ["restored", "plain", "restored"]],
    ["another style's token in the map restores exactly", false, "【人01】来了", 1, 0, ["restored", "plain"]],
    ["unknown marks stay plain", false, "〔金09〕元", 0, 0, ["plain", "plain"]],
  ];
  for (const [name, confirmed, aiText, exact, fuzzy, kinds] of cases) {
    const [r] = emulate_restore_batch([{ docId: "r1", aiText, mappings, fuzzyConfirmed: confirmed }]);
    assert.equal(r.docId, "r1");
    assert.deepEqual([r.exactCount, r.fuzzyCount], [exact, fuzzy], name);
    assert.deepEqual(r.segments.map((s) => s.kind), kinds, name);
  }
  const [fuzzy] = emulate_restore_batch([{ docId: "r", aiText: "见[企01]。", mappings }]);
  assert.equal(fuzzy.restoredText, "见[企01]。");
  assert.deepEqual(fuzzy.segments[1], { kind: "fuzzy", raw: "[企01]", expectedToken: "〔企01〕", orig: "澜沧新能" });
  const [done] = emulate_restore_batch([{ docId: "r", aiText: "见[企01]。", mappings, fuzzyConfirmed: true }]);
  assert.equal(done.restoredText, "见澜沧新能。");
});

test("a redaction restores to its source", () => {
  const source = "联系人：林晓舟，手机13912345678，¥300元，澜沧新能与北辰重工";
  const r = request(source, { dictRaw: "澜沧新能 => 企\n北辰重工 => 企" });
  const [back] = emulate_restore_batch([{ docId: "d0", aiText: r.results[0].redactedText, mappings: r.globalMappings }]);
  assert.equal(back.restoredText, source);
  assert.equal(back.exactCount, 5);
});
