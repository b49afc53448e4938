// The pure rules behind the page's workspaces: live requests, the preview's
// derived values, term capture, the queues and the restore demonstration.
import assert from "node:assert/strict";
import { test } from "node:test";
import { LiveRequest } from "../../../ui/src/shell/live_request";
import { answer_inputs_key, current_answered_text } from "../../../ui/src/redact/answer_inputs";
import {
  active_models,
  inference_badge,
  layer_counts,
  low_confidence_indexes,
  model_identity_key,
  model_pill_text,
  next_token_segment,
  step_position,
} from "../../../ui/src/redact/preview_logic";
import { blocks_in_view } from "../../../ui/src/redact/VirtualBlocks";
import { line_starts, window_around } from "../../../ui/src/redact/WindowedText";
import {
  discovered_bar_text,
  popover_position,
  take_in_discovered,
  validate_selection_term,
} from "../../../ui/src/redact/term_capture";
import { docs_from_outcomes, is_read_only, next_active, plain_copy_name } from "../../../ui/src/redact/queue_logic";
import { alter_first_marker, build_restore_demo, demo_name, same_mappings } from "../../../ui/src/restore/restore_logic";
import { docs_to_ask, merge_doc_answer, NOTHING_COVERED } from "../../../ui/src/redact/doc_answers";
import { mappings_for_export, merge_session_mappings, tokens_changing_meaning } from "../../../ui/src/redact/session_table";
import { key_import_question } from "../../../ui/src/sheets/KeyImportSheet";
import { block_of_segment, lines_in_blocks, same_line, same_lines, segments_to_lines } from "../../../ui/src/redact/preview_lines";
import { profiles_in_force, request_dict_raw, request_whitelist } from "../../../ui/src/wordlists/pack_logic";
import { build_settings_mirror } from "../../../ui/src/shell/useSettings";
import { normalize_model_enablement } from "../../../ui/src/shell/models";
import { effective_theme } from "../../../ui/src/shell/theme";
import { toast_duration } from "../../../ui/src/shell/useToast";
import { load_report, load_report_duration } from "../../../ui/src/shell/load_report";
import { one_line_error } from "../../../ui/src/shell/errors";
import { isolate, isolated_parts } from "../../../ui/src/shell/bidi";
import { desktop_of, reveal_folder_text, write_back_label } from "../../../ui/src/shell/desktop";
import { default_settings, MODEL_CATALOGUE, type ModelEntry } from "../../../ui/src/vocabulary/defaults";
import type { MappingEntry, RedactSegment } from "../../../ui/src/vocabulary/records";

// A send function whose answers the test releases by hand.
function manual<Req>() {
  const sent: Array<{ req: Req; resolve: (v: string) => void; reject: (e: unknown) => void }> = [];
  const send = (req: Req) =>
    new Promise<string>((resolve, reject) => {
      sent.push({ req, resolve, reject });
    });
  return { sent, send };
}
const tick = () => new Promise((r) => setTimeout(r, 0));

test("live request: one in flight, changes coalesced, stale answers dropped", async () => {
  const { sent, send } = manual<number>();
  const accepted: string[] = [];
  const live = new LiveRequest<number, string>(send, (a) => accepted.push(a));
  live.submit(1);
  live.submit(2);
  live.submit(3);
  assert.deepEqual(sent.map((s) => s.req), [1]);
  sent[0].resolve("a1");
  await tick();
  // The newest sent request's answer is used; the newest input goes out next.
  assert.deepEqual(accepted, ["a1"]);
  assert.deepEqual(sent.map((s) => s.req), [1, 3]);

  // A reset (nothing to ask) makes the answer in flight stale.
  live.submit(null);
  sent[1].resolve("a3");
  await tick();
  assert.deepEqual(accepted, ["a1"]);

  // A rejection changes nothing and lets the pending input go out.
  live.submit(4);
  live.submit(5);
  sent[2].reject("boom");
  await tick();
  assert.deepEqual(sent.map((s) => s.req), [1, 3, 4, 5]);
  sent[3].resolve("a5");
  await tick();
  assert.deepEqual(accepted, ["a1", "a5"]);

  // Disposed: nothing more is sent or accepted.
  live.submit(6);
  live.dispose();
  sent[4].resolve("a6");
  await tick();
  assert.deepEqual(accepted, ["a1", "a5"]);
  assert.equal(sent.length, 5);
});

test("live request: isCurrent turns false once a newer request is sent", async () => {
  const { sent, send } = manual<number>();
  let check: (() => boolean) | null = null;
  const live = new LiveRequest<number, string>(send, (_a, isCurrent) => (check = isCurrent));
  live.submit(1);
  sent[0].resolve("a");
  await tick();
  assert.equal(check!(), true);
  live.submit(2);
  assert.equal(check!(), false);
});

const tok = (source: "dict" | "regex" | "model", confidence?: number | null): RedactSegment => ({
  kind: "token",
  token: "〔人01〕",
  orig: "x",
  category: "person",
  source,
  ...(confidence !== undefined ? { confidence } : {}),
});

test("low-confidence list and stepping", () => {
  const segments: RedactSegment[] = [
    tok("model", 0.5),
    { kind: "plain", text: "a" },
    tok("model", 0.85),
    tok("dict", 0.1),
    tok("model", null),
    tok("model"),
    tok("model", 0.8499),
  ];
  assert.deepEqual(low_confidence_indexes(segments), [0, 6]);
  const steps: Array<[number, 1 | -1, number, number]> = [
    // position, step, length, next
    [-1, 1, 3, 0],
    [-1, -1, 3, 2],
    [2, 1, 3, 0],
    [0, -1, 3, 2],
    [1, 1, 3, 2],
    [0, 1, 0, -1],
  ];
  for (const [pos, step, len, next] of steps) assert.equal(step_position(pos, step, len), next, `${pos}${step}/${len}`);
});

test("layer counts from layerStats, else from the mappings", () => {
  const base = { docId: "d", redactedText: "", segments: [] };
  const m = (source: "dict" | "regex" | "model") => ({ token: "t", orig: "o", category: "org" as const, source });
  assert.deepEqual(
    layer_counts({ ...base, mappings: [m("dict")], layerStats: { dictCount: 4, regexCount: 0, modelCount: 2, lowConfidenceCount: 1 } }),
    { dict: 4, regex: 0, model: 2 },
  );
  assert.deepEqual(layer_counts({ ...base, mappings: [m("dict"), m("model"), m("dict")] }), { dict: 2, regex: 0, model: 1 });
});

const model = (id: string, over: Partial<ModelEntry> = {}): ModelEntry => ({
  ...MODEL_CATALOGUE[0],
  id,
  name: `M-${id}`,
  size: "1 MB",
  ...over,
});

// The pill names only the models that ran in the newest answered run, as the
// security summary does: one that failed there loses its name and lit dot
// (the warning banner names it); one chosen since that run still shows.
test("model pill names only the models that ran", () => {
  const a = model("a");
  const b = model("b");
  const base = model("corvane");
  const ran = (id: string) => ({ modelId: id, activeProvider: "cpu" as const, fellBackToCpu: false });
  const cases: Array<[string, ReturnType<typeof model>[], Parameters<typeof active_models>[1], string[]]> = [
    ["no run yet", [a, b], null, ["a", "b"]],
    ["both ran", [a, b], { asked: ["a", "b"], active: [ran("a"), ran("b")] }, ["a", "b"]],
    ["a failed", [a, b], { asked: ["a", "b"], active: [ran("b")] }, ["b"]],
    ["the one model failed", [a], { asked: ["a"], active: [] }, []],
    ["baseline needs no session", [base, a], { asked: ["corvane", "a"], active: [] }, ["corvane"]],
    ["chosen after the run", [a, b], { asked: ["a"], active: [] }, ["b"]],
  ];
  for (const [name, usable, run, want] of cases) {
    assert.deepEqual(active_models(usable, run).map((m) => m.id), want, name);
  }
  assert.equal(model_pill_text(true, active_models([a], { asked: ["a"], active: [] }), true), "离线模型：推理已降级（仅词库+正则）");
  assert.equal(model_pill_text(true, active_models([a, b], { asked: ["a", "b"], active: [ran("b")] }), true), "本地模型：M-b (1 MB)");
});

test("model pill, inference badge and the model identity key", () => {
  assert.equal(model_pill_text(false, [model("a")]), "离线模型：已关闭（仅词库+正则）");
  assert.equal(model_pill_text(true, [model("a"), model("b")]), "本地模型：已融合 2 个模型");
  assert.equal(model_pill_text(true, [model("a")]), "本地模型：M-a (1 MB)");
  assert.equal(model_pill_text(true, []), "离线模型：未启用模型");

  assert.equal(inference_badge([], []), null);
  const badge = inference_badge(
    [
      { modelId: "a", activeProvider: "cpu", fellBackToCpu: false },
      { modelId: "zz", activeProvider: "directml", fellBackToCpu: true, fallbackReason: null },
      { modelId: "b", activeProvider: "cpu", fellBackToCpu: false },
    ],
    [model("a")],
  );
  assert.deepEqual(badge, {
    text: "ONNX · CPU / 已回退 CPU",
    tooltip: "M-a：CPU\nzz：已回退 CPU（GPU 加速不可用）\nb：CPU",
    fellBack: true,
  });

  assert.equal(
    model_identity_key([model("a", { localPath: "/m/a", installedAt: "t1" }), model("b")]),
    "a:/m/a:t1|b::",
  );
});

test("normalize_model_enablement by mode", () => {
  const list = [model("a"), model("b", { engineReady: false }), model("c"), model("d", { installed: false })];
  const on = (ms: ModelEntry[]) => ms.filter((m) => m.enabled).map((m) => m.id);
  assert.deepEqual(on(normalize_model_enablement(list, ["a", "b", "c", "d"], "single")), ["a"]);
  assert.deepEqual(on(normalize_model_enablement(list, ["c", "a"], "multi")), ["a", "c"]);
  assert.deepEqual(on(normalize_model_enablement(list, ["b", "c"], "single")), ["c"]);
});

test("validate_selection_term", () => {
  const forty = "字".repeat(40);
  const cases: Array<[string, string | null]> = [
    ["", null],
    ["a\nb", null],
    ["a\rb", null],
    ["   ", null],
    ["  北辰  ", "北辰"],
    [forty, forty],
    [forty + "字", null],
    ["😀".repeat(40), "😀".repeat(40)],
    ["😀".repeat(41), null],
    // Blanks and unpaired punctuation a drag took along at either end go;
    // inside, they stay.
    ["，主要设", "主要设"],
    ["\u3000北辰 ", "北辰"],
    ["，。、", null],
    ["%", null],
    ["（集团", "集团"],
    ["北辰）。", "北辰"],
    // Brackets and quotes that pair inside the selection stay.
    ["北辰（集团）", "北辰（集团）"],
    ["《管理办法》。 ", "《管理办法》"],
    ["\u3000「北辰·星河」、", "「北辰·星河」"],
    ["(A-12).", "(A-12)"],
    ["，“北辰”公司，", "“北辰”公司"],
    ['"A"', '"A"'],
    // Signs and units of a number stay.
    ["50%", "50%"],
    ["，50%。", "50%"],
    ["3‰", "3‰"],
    ["-5", "-5"],
    ["¥300万", "¥300万"],
    ["$12，", "$12"],
    ["合计100元", "合计100元"],
    ["……" + forty + "。", forty],
  ];
  for (const [input, want] of cases) assert.equal(validate_selection_term(input), want, JSON.stringify(input));
});

test("popover position: clamped centre, above when there is room", () => {
  const cases: Array<[{ left: number; right: number; top: number; bottom: number }, number, object]> = [
    [{ left: 300, right: 400, top: 200, bottom: 220 }, 800, { left: 350, top: 192, placement: "above" }],
    [{ left: 300, right: 400, top: 87, bottom: 107 }, 800, { left: 350, top: 115, placement: "below" }],
    [{ left: 300, right: 400, top: 88, bottom: 108 }, 800, { left: 350, top: 80, placement: "above" }],
    [{ left: 0, right: 10, top: 200, bottom: 220 }, 800, { left: 158, top: 192, placement: "above" }],
    [{ left: 780, right: 790, top: 200, bottom: 220 }, 800, { left: 642, top: 192, placement: "above" }],
    // A pane narrower than the popover: 158 wins.
    [{ left: 100, right: 120, top: 200, bottom: 220 }, 250, { left: 158, top: 192, placement: "above" }],
  ];
  for (const [range, width, want] of cases) assert.deepEqual(popover_position(range, width), want);
});

test("discovered terms: bar text and intake lines", () => {
  const t = (text: string) => ({ text, category: "person" as const });
  assert.equal(discovered_bar_text([t("甲"), t("乙")]), "本地模型新发现 2 个词（甲、乙），尚未入库");
  assert.equal(
    discovered_bar_text([t("甲"), t("乙"), t("丙"), t("丁")]),
    "本地模型新发现 4 个词（甲、乙、丙 等），尚未入库",
  );
  assert.equal(take_in_discovered("", [t("甲"), { text: "乙", category: "org" }]), "甲 => 人\n乙 => 企");
  assert.equal(take_in_discovered("A => 企", [t("甲")]), "甲 => 人\nA => 企");
});

test("queue documents from the loader", () => {
  const { docs, errors, warnings } = docs_from_outcomes(
    [
      { ok: { name: "报告.DOCX", ext: "DOCX", path: "/x/报告.docx", content: "正文", warning: "注意" }, err: null },
      { ok: null, err: "读取失败" },
      { ok: null, err: "解压 DOCX 失败: Not a zip archive", name: "坏.docx" },
      { ok: { name: "b.txt", ext: "txt", path: "/x/b.txt", content: "内部资料 x" }, err: null },
    ],
    [],
  );
  // A failure is led by the file name, isolated from the text around it.
  assert.deepEqual(errors, ["读取失败", `${isolate("坏.docx")}：解压 DOCX 失败: Not a zip archive`]);
  assert.deepEqual(warnings, ["注意"]);
  assert.deepEqual(
    docs.map((d) => [d.name, d.ext, d.sourcePath, d.selected, d.warning]),
    [
      ["报告.DOCX", "docx", "/x/报告.docx", true, "注意"],
      ["b.txt", "txt", "/x/b.txt", false, undefined],
    ],
  );
  assert.match(docs[0].id, /^doc_\d+_[0-9a-z]{4}$/);
  assert.notEqual(docs[0].id, docs[1].id);
  assert.equal(is_read_only(docs[0]), true);
  assert.equal(is_read_only({ ...docs[0], sourcePath: undefined }), false);
  assert.equal(is_read_only(docs[1]), false);
});

test("the load report: count, failures by name, warnings; nothing when nothing happened", () => {
  const eight = Array.from({ length: 7 }, (_, i) => `f${i}.docx：解压 DOCX 失败`);
  const cases: Array<[string | null, string[], string[], string | null]> = [
    ["已导入 8 份文档", [], [], "已导入 8 份文档"],
    ["已导入 8 份文档", ["a.docx：解压 DOCX 失败: Not a zip archive", "b.txt：文件不存在"], [], "已导入 8 份文档，2 份失败：\na.docx：解压 DOCX 失败: Not a zip archive\nb.txt：文件不存在"],
    [null, ["b.txt：文件不存在"], [], "1 份文档导入失败：\nb.txt：文件不存在"],
    [null, eight, [], ["7 份文档导入失败：", ...eight.slice(0, 5), "……另有 2 份失败"].join("\n")],
    ["已导入 1 份文档", [], ["PDF 仅提取文字"], "已导入 1 份文档\nPDF 仅提取文字"],
    [null, [], [], null],
  ];
  for (const [done, errors, warnings, want] of cases) assert.equal(load_report(done, errors, warnings), want);
  assert.equal(load_report_duration([]), undefined);
  assert.ok((load_report_duration(["x"]) ?? 0) > 2200);
});

test("a parser's refusal in one line: reason and position, no quoted source", () => {
  const parse = "解析处室共享词库 TOML 失败: TOML parse error at line 12, column 7\n   |\n12 | whitelist = [\"a\" \"b\"]\n   |       ^\nexpected `,` or `]`\n";
  const cases: Array<[string, string]> = [
    [parse, "解析处室共享词库 TOML 失败: expected `,` or `]`（第 12 行，第 7 列）"],
    ["TOML parse error at line 1, column 1\n  |\n1 | x\n  | ^\nunknown key\n", "unknown key（第 1 行，第 1 列）"],
    ["解析处室共享词库 TOML 失败: version 必须为 1\n", "解析处室共享词库 TOML 失败: version 必须为 1"],
    ["读取 TOML 配置文件失败: 文件不存在", "读取 TOML 配置文件失败: 文件不存在"],
  ];
  for (const [text, want] of cases) assert.equal(one_line_error(text), want);
});

test("names and the next active document", () => {
  assert.equal(plain_copy_name("报告.docx"), "报告_纯文本副本.txt");
  assert.equal(plain_copy_name("a.b.xlsx"), "a.b_纯文本副本.txt");
  assert.equal(plain_copy_name("README"), "README_纯文本副本.txt");
  assert.equal(demo_name("报告.docx"), "报告_AI润色.docx");
  assert.equal(demo_name("README"), "README");
  const q = [{ id: "a" }, { id: "b" }].map((d) => ({ ...d, name: "", ext: "txt", selected: true, content: "" }));
  assert.equal(next_active(q, "a", "a"), "b");
  assert.equal(next_active(q, "b", "a"), "b");
  assert.equal(next_active(q.slice(0, 1), "a", "a"), null);
});

test("live redaction asks only for changed documents and merges their answer into the queue's", () => {
  const e = (token: string, orig: string): MappingEntry => ({ token, orig, category: "org", source: "dict" });
  const res = (docId: string, terms: string[], mappings: MappingEntry[] = []) => ({
    docId,
    redactedText: docId,
    segments: [],
    mappings,
    discoveredTerms: terms.map((text) => ({ text, category: "person" as const })),
  });
  const covered = {
    key: "k",
    text: { a: "A", b: "B", c: "C" },
    results: { a: res("a", ["张三"]), b: res("b", ["李四", "张三"]), c: res("c", []) },
  };
  const q = (texts: Record<string, string>) => Object.entries(texts).map(([id, content]) => ({ id, content }));
  const cases: Array<[string, ReturnType<typeof q>, string, typeof covered | typeof NOTHING_COVERED, string[] | null]> = [
    ["one edited", q({ a: "A", b: "B2", c: "C" }), "k", covered, ["b"]],
    ["one added", q({ d: "", a: "A", b: "B", c: "C" }), "k", covered, ["d"]],
    ["two edited", q({ a: "A2", b: "B", c: "C2" }), "k", covered, ["a", "c"]],
    ["nothing changed (a resend)", q({ a: "A", b: "B", c: "C" }), "k", covered, []],
    ["one removed", q({ a: "A", c: "C" }), "k", covered, []],
    ["every document changed", q({ a: "1", b: "2", c: "3" }), "k", covered, null],
    ["other inputs", q({ a: "A", b: "B2", c: "C" }), "k2", covered, null],
    ["nothing covered", q({ a: "A", b: "B2", c: "C" }), "", NOTHING_COVERED, null],
  ];
  for (const [name, docs, key, cov, want] of cases) {
    assert.deepEqual(docs_to_ask(docs, key, cov)?.map((d) => d.id) ?? null, want, name);
  }

  // b edited and answered alone: a and c keep theirs; terms in queue order, once each.
  const queue = q({ a: "A", b: "B2", c: "C" });
  const answer = { results: [res("b", ["王五"], [e("〔企02〕", "丙方")])], globalMappings: [e("〔企02〕", "丙方")] };
  const m = merge_doc_answer(covered, queue, "k", answer, [e("〔企01〕", "甲方"), e("〔企02〕", "乙方")]);
  assert.deepEqual(m.covered.text, { a: "A", b: "B2", c: "C" });
  assert.equal(m.covered.results.a, covered.results.a);
  assert.equal(m.covered.results.b, answer.results[0]);
  assert.deepEqual(m.discovered.map((t) => t.text), ["张三", "王五"]);
  assert.deepEqual(m.newest.map((x) => x.orig), ["丙方", "甲方"]);
  // A document asked but left out of the answer has no result for its new text.
  const lost = merge_doc_answer(covered, queue, "k", { results: [], globalMappings: [] }, []);
  assert.deepEqual(Object.keys(lost.covered.results), ["a", "c"]);
  assert.equal(lost.covered.text.b, undefined);
  // Nothing asked, one removed: what is left keeps its answers and terms.
  const removed = merge_doc_answer(covered, q({ a: "A", c: "C" }), "k", { results: [], globalMappings: [] }, []);
  assert.deepEqual(removed.covered.text, { a: "A", c: "C" });
  assert.deepEqual(removed.discovered.map((t) => t.text), ["张三"]);
});

test("the session table only grows: new tokens appended, a token given to another original refused", () => {
  const e = (token: string, orig: string): MappingEntry => ({ token, orig, category: "org", source: "dict" });
  const table = [e("〔企01〕", "华北某公司")];
  const same = merge_session_mappings(table, [e("〔企01〕", "华北某公司")]);
  assert.equal(same.table, table);
  assert.equal(same.conflict, false);
  const grown = merge_session_mappings(table, [e("〔企02〕", "北辰科技"), e("〔企01〕", "华北某公司"), e("〔企02〕", "北辰科技")]);
  assert.deepEqual(grown.table, [e("〔企01〕", "华北某公司"), e("〔企02〕", "北辰科技")]);
  assert.equal(grown.conflict, false);
  assert.deepEqual(table, [e("〔企01〕", "华北某公司")]);
  // An answer that renames a token of the table is not taken in at all.
  const renamed = merge_session_mappings(grown.table, [e("〔企03〕", "丙方"), e("〔企01〕", "北辰科技")]);
  assert.equal(renamed.conflict, true);
  assert.equal(renamed.table, grown.table);
  assert.deepEqual(merge_session_mappings([], [e("〔企01〕", "甲"), e("〔企01〕", "乙")]).conflict, true);
  // Each merge reads the table as it stands: what an earlier answer against
  // the same table brought (or was refused for) leaves no trace.
  for (const orig of ["丙方", "丁方", "丙方"]) {
    const next = merge_session_mappings(grown.table, [e("〔企03〕", orig), e("〔企01〕", "华北某公司")]);
    assert.equal(next.conflict, false, orig);
    assert.deepEqual(next.table.slice(2), [e("〔企03〕", orig)], orig);
  }
});

test("a grown table's merges read as if the table were read afresh, an older table's too", () => {
  let seed = 7;
  const rand = (n: number) => {
    seed ^= seed << 13;
    seed ^= seed >>> 17;
    seed ^= seed << 5;
    return (seed >>> 0) % n;
  };
  const brackets = [["〔", "〕"], ["【", "】"]];
  const entry = (): MappingEntry => {
    const [open, close] = brackets[rand(2)]!;
    const n = 1 + rand(40);
    const number = String(n).padStart(1 + rand(3), "0");
    // Mostly the original the number stands for, now and then another.
    const orig = rand(10) === 0 ? "他方" : `名${n}`;
    return { token: `${open}${"企人"[rand(2)]}${number}${close}`, orig, category: "org", source: "dict" };
  };
  // Merges as the page makes them: mostly against the newest table, at times
  // against an older one (an answer made before the last merge).
  const tables: MappingEntry[][] = [[]];
  const steps: Array<{ table: MappingEntry[]; added: MappingEntry[]; got: ReturnType<typeof merge_session_mappings> }> = [];
  for (let i = 0; i < 300; i++) {
    const table = rand(5) === 0 ? tables[rand(tables.length)]! : tables[tables.length - 1]!;
    const added = Array.from({ length: rand(4) }, entry);
    const got = merge_session_mappings(table, added);
    steps.push({ table, added, got });
    if (!got.conflict && got.table !== table) tables.push(got.table);
  }
  // The same merges against copies, whose every table is read afresh.
  const copy = (list: MappingEntry[]) => list.map((e) => ({ ...e }));
  const text = (list: MappingEntry[]) => list.map((e) => `${e.token}=${e.orig}`);
  let grew = 0;
  for (const [i, { table, added, got }] of steps.entries()) {
    const want = merge_session_mappings(copy(table), copy(added));
    assert.equal(got.conflict, want.conflict, `step ${i}`);
    assert.deepEqual(text(got.table), text(want.table), `step ${i}`);
    if (!got.conflict && got.table !== table) grew++;
  }
  assert.ok(grew > 20 && grew < 290, `${grew}`);
  // An older table merged into again holds only its own entries.
  const e = (token: string, orig: string): MappingEntry => ({ token, orig, category: "org", source: "dict" });
  const t1 = merge_session_mappings([], [e("〔企01〕", "甲")]).table;
  const t2 = merge_session_mappings(t1, [e("〔企02〕", "乙")]).table;
  merge_session_mappings(t2, [e("〔企03〕", "丙")]);
  assert.deepEqual(text(merge_session_mappings(t1, [e("〔企02〕", "丁")]).table), ["〔企01〕=甲", "〔企02〕=丁"]);
  // A table grown by other entries than a merge's: one that names a token
  // already given does not hold.
  const t3 = [...t2, e("【企01】", "乙"), e("〔企04〕", "丁")];
  assert.equal(merge_session_mappings(t3, [e("【企01】", "乙")]).conflict, true);
});

test("the session table is read by category and number, the first entry holding", () => {
  const e = (token: string, orig: string): MappingEntry => ({ token, orig, category: "org", source: "dict" });
  const cases: Array<[string, MappingEntry[], MappingEntry[], boolean, string[]]> = [
    ["one token twice: the answer keeps the first", [e("〔企01〕", "甲"), e("〔企01〕", "乙")], [e("〔企01〕", "甲"), e("〔企02〕", "乙")],
      false, ["〔企01〕=甲", "〔企01〕=乙", "〔企02〕=乙"]],
    ["one token twice: the second's original is a conflict", [e("〔企01〕", "甲"), e("〔企01〕", "乙")], [e("〔企01〕", "乙")],
      true, ["〔企01〕=甲", "〔企01〕=乙"]],
    ["another bracket style names the same token", [e("【企01】", "乙"), e("〔企01〕", "甲")], [e("〔企01〕", "乙"), e("〔企02〕", "甲")],
      false, ["【企01】=乙", "〔企01〕=甲", "〔企01〕=乙", "〔企02〕=甲"]],
    ["leading zeros name the same token", [e("〔企001〕", "甲"), e("〔企01〕", "乙")], [e("〔企01〕", "甲"), e("〔企02〕", "乙")],
      false, ["〔企001〕=甲", "〔企01〕=乙", "〔企01〕=甲", "〔企02〕=乙"]],
    ["leading zeros give the same token to another original", [e("〔企001〕", "甲")], [e("〔企1〕", "乙")], true, ["〔企001〕=甲"]],
  ];
  for (const [name, table, answer, conflict, want] of cases) {
    const merged = merge_session_mappings(table, answer);
    assert.equal(merged.conflict, conflict, name);
    assert.deepEqual(merged.table.map((m) => `${m.token}=${m.orig}`), want, name);
  }
});

test("a key that gives session tokens other originals is counted", () => {
  const e = (token: string, orig: string): MappingEntry => ({ token, orig, category: "org", source: "dict" });
  const table = [e("〔企01〕", "甲"), e("〔企02〕", "乙"), e("〔企02〕", "丙"), e("〔人01〕", "张三")];
  const cases: Array<[string, MappingEntry[], number]> = [
    ["the same tokens", [e("〔企01〕", "甲"), e("【企2】", "乙")], 0],
    ["new tokens only", [e("〔企07〕", "甲"), e("〔企09〕", "旧")], 0],
    ["two tokens change", [e("【企01】", "乙"), e("〔企002〕", "丙"), e("〔人01〕", "张三")], 2],
    ["the first of the key holds", [e("〔人01〕", "张三"), e("〔人01〕", "李四")], 0],
    ["an empty key", [], 0],
  ];
  for (const [name, key, want] of cases) assert.equal(tokens_changing_meaning(table, key), want, name);
  assert.equal(key_import_question(2), "导入的钥匙与当前会话中 2 个标记的含义不同：导入后，此前复制出去的文本将按钥匙还原。");
});

test("Office exports see the newest answer's tokens first, then the rest of the table", () => {
  const e = (token: string, orig: string): MappingEntry => ({ token, orig, category: "org", source: "dict" });
  const table = [e("〔企01〕", "甲"), e("〔企02〕", "乙"), e("【企01】", "甲")];
  assert.deepEqual(mappings_for_export(table, [e("【企01】", "甲")]).map((m) => m.token), ["【企01】", "〔企01〕", "〔企02〕"]);
  assert.deepEqual(mappings_for_export(table, []), table);
});

test("restore demonstration from the ticked documents", () => {
  assert.equal(alter_first_marker("x〔企01〕y〔人02〕", "hex"), "x[企01]y〔人02〕");
  assert.equal(alter_first_marker("x【企01】y", "lenticular"), "x[企01]y");
  assert.equal(alter_first_marker("x【企01】y", "hex"), "x【企01】y");
  const docs = [
    { id: "d1", name: "a.docx", ext: "docx", sourcePath: "/p/a.docx", selected: true, content: "原文一" },
    { id: "d2", name: "b.txt", ext: "txt", selected: false, content: "原文二" },
    { id: "d3", name: "c.txt", ext: "txt", selected: true, content: "原文〔企01〕三" },
  ];
  const results = {
    d1: { docId: "d1", redactedText: "〔企01〕与〔企02〕", segments: [], mappings: [] },
  };
  assert.deepEqual(build_restore_demo(docs, results, "hex"), [
    { id: "r_d1", name: "a_AI润色.docx", ext: "docx", sourcePath: "/p/a.docx", aiText: "[企01]与〔企02〕", fuzzyConfirmed: false },
    { id: "r_d3", name: "c_AI润色.txt", ext: "txt", aiText: "原文〔企01〕三", fuzzyConfirmed: false },
  ]);
  assert.deepEqual(build_restore_demo(docs.filter((d) => !d.selected), results, "hex"), []);
});

test("combined word list and whitelist of a non-default pack", () => {
  const cases: Array<[string, string, string, string]> = [
    ["default", "A => 企", "D => 人", "A => 企"],
    ["p1", "  A => 企 ", "D => 人", "A => 企\nD => 人"],
    ["p1", "  ", "D => 人", "D => 人"],
    ["p1", "", "", ""],
  ];
  for (const [id, own, def, want] of cases) assert.equal(request_dict_raw(id, own, def), want);
  assert.deepEqual(request_whitelist("default", ["b"], ["a"]), ["b"]);
  assert.deepEqual(request_whitelist("p1", ["b", "a", "c", "b"], ["a", "x", "a"]), ["a", "x", "b", "c"]);
  assert.deepEqual(request_whitelist("p1", ["A "], ["A"]), ["A", "A "]);
});

test("pack counts follow the lists in force", () => {
  const stored = [
    { id: "default", name: "通用", isDefault: true, dictCount: 0, whitelistCount: 0, updatedAt: "" },
    { id: "p1", name: "华东", isDefault: false, dictCount: 9, whitelistCount: 9, updatedAt: "x" },
    { id: "p2", name: "西南", isDefault: false, dictCount: 5, whitelistCount: 1, updatedAt: "y" },
  ];
  const lists = { dictRaw: "甲 => 企\n# 注释\n\n乙 | 丙 => 人", whitelist: ["x"], defaultDictRaw: "A => 企\nB => 人\nC => 项", defaultWhitelist: ["a", "b"] };
  const counts = (activeId: string) => profiles_in_force(stored, activeId, lists).map((p) => `${p.id}:${p.dictCount}/${p.whitelistCount}`);
  assert.deepEqual(counts("default"), ["default:2/1", "p1:9/9", "p2:5/1"]);
  assert.deepEqual(counts("p1"), ["default:3/2", "p1:2/1", "p2:5/1"]);
});

test("settings mirror: all keys in order, model ids and pack from their own state", () => {
  const s = { ...default_settings(), version: 7, enabledModelIds: ["stale"], activeProfileId: "stale" };
  const mirror = build_settings_mirror(s, ["corvane", "uie"], "p_1");
  assert.deepEqual(Object.keys(mirror), Object.keys(default_settings()));
  assert.equal(mirror.version, 1);
  assert.deepEqual(mirror.enabledModelIds, ["corvane", "uie"]);
  assert.equal(mirror.activeProfileId, "p_1");
});

test("toast durations and the effective theme", () => {
  assert.equal(toast_duration(), 2200);
  assert.equal(toast_duration({ actionLabel: "撤销" }), 5000);
  assert.equal(toast_duration({ actionLabel: "撤销", durationMs: 1000 }), 1000);
  const themes: Array<[string, boolean, string]> = [
    ["light", true, "light"],
    ["dark", false, "dark"],
    ["system", true, "dark"],
    ["system", false, "light"],
  ];
  for (const [mode, dark, want] of themes) assert.equal(effective_theme(mode, dark), want);
});

test("preview lines: plain text cut at line breaks, tokens kept in their line", () => {
  const t = (token: string): RedactSegment => ({ kind: "token", token, orig: "o", category: "org", source: "dict" });
  const segments: RedactSegment[] = [
    { kind: "plain", text: "甲\n\n乙" },
    t("〔企01〕"),
    { kind: "plain", text: "丙\n" },
    t("〔企02〕"),
    { kind: "plain", text: "\n" },
  ];
  const shape = segments_to_lines(segments).map((line) =>
    line.map((p) => (typeof p === "string" ? p : `#${p.index}`)).join(","),
  );
  assert.deepEqual(shape, ["甲", "", "乙,#1,丙", "#3", ""]);
  // Lines compare by content, so a new answer with the same text keeps them.
  const again = segments_to_lines(JSON.parse(JSON.stringify(segments)));
  assert.ok(segments_to_lines(segments).every((line, i) => same_line(line, again[i])));
  assert.ok(!same_line(segments_to_lines([t("〔企03〕")])[0], segments_to_lines([t("〔企01〕")])[0]));
  assert.deepEqual(segments_to_lines([]), [[]]);
});

test("preview groups: lines in order, the last group shorter; a group compares line by line", () => {
  const lines = ["a", "b", "c", "d", "e"].map((x) => [x]);
  assert.deepEqual(lines_in_blocks(lines, 2), [[["a"], ["b"]], [["c"], ["d"]], [["e"]]]);
  assert.deepEqual(lines_in_blocks(lines, 5), [lines]);
  assert.deepEqual(lines_in_blocks([], 3), []);
  const copy = JSON.parse(JSON.stringify(lines));
  assert.ok(same_lines(lines, copy));
  assert.ok(!same_lines(lines, copy.slice(1)));
  assert.ok(!same_lines(lines, [...copy.slice(0, 4), ["f"]]));
});

test("mapping tables: the same entries in order are the same table, any field counts", () => {
  const e = (token: string, extra: Partial<MappingEntry> = {}): MappingEntry => ({
    token,
    orig: "华北公司",
    category: "org",
    source: "dict",
    ...extra,
  });
  const table = [e("〔企01〕"), e("〔企02〕", { source: "model", confidence: 0.9 })];
  assert.ok(same_mappings(table, JSON.parse(JSON.stringify(table))));
  assert.ok(same_mappings([], []));
  const changed: Array<[string, MappingEntry[]]> = [
    ["order", [table[1], table[0]]],
    ["shorter", [table[0]]],
    ["token", [e("〔企03〕"), table[1]]],
    ["orig", [e("〔企01〕", { orig: "南方公司" }), table[1]]],
    ["category", [e("〔企01〕", { category: "person" }), table[1]]],
    ["source", [e("〔企01〕", { source: "regex" }), table[1]]],
    ["confidence", [table[0], e("〔企02〕", { source: "model", confidence: 0.5 })]],
  ];
  for (const [name, other] of changed) assert.ok(!same_mappings(table, other), name);
});

test("names are isolated in text and come out as parts of their own", () => {
  // A right-to-left override inside a name; isolate controls of its own are dropped.
  const name = "报告\u202Etxt.exe";
  const text = `已导出词库包：${isolate(name)}，共 ${isolate("\u2069甲\u2068")} 份`;
  assert.equal(text, "已导出词库包：\u2068报告\u202Etxt.exe\u2069，共 \u2068甲\u2069 份");
  assert.deepEqual(isolated_parts(text), [
    { text: "已导出词库包：", isolated: false },
    { text: name, isolated: true },
    { text: "，共 ", isolated: false },
    { text: "甲", isolated: true },
    { text: " 份", isolated: false },
  ]);
  assert.deepEqual(isolated_parts("无名"), [{ text: "无名", isolated: false }]);
  assert.deepEqual(isolated_parts(isolate("a")), [{ text: "a", isolated: true }]);
  // An opening mark without its close is plain text.
  assert.deepEqual(isolated_parts("x\u2068y"), [{ text: "x\u2068y", isolated: false }]);
});

test("the desktop by its user agent, and the texts that name its keys and file manager", () => {
  const cases: Array<[string, string]> = [
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15", "linux"],
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) HeadlessChrome/120.0 Safari/537.36", "linux"],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)", "mac"],
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Edg/120.0", "windows"],
    ["Mozilla/5.0 (Linux; Android 14) AppleWebKit/537.36", "windows"],
  ];
  for (const [ua, want] of cases) assert.equal(desktop_of(ua), want, ua);
  assert.equal(write_back_label("linux"), "写回剪贴板 (Ctrl+Enter)");
  assert.equal(write_back_label("mac"), "写回剪贴板 (⌘/Ctrl+Enter)");
  assert.equal(reveal_folder_text("linux"), "在文件管理器中高亮选中导出文件，方便直接拖拽分享。");
  assert.equal(reveal_folder_text("windows"), "在 macOS Finder 或 Windows 资源管理器中高亮选中导出文件，方便直接拖拽分享。");
});

test("an answer is current only while every input it was made from is unchanged", () => {
  const base = {
    whitelist: ["北辰"],
    dictRaw: "青岚 => 企",
    autoDictTerms: [],
    rules: { orgPerson: true, contact: true },
    offlineModelEnabled: true,
    enabledModelIds: ["uie"],
    computePreference: "auto",
    sessionTerms: [] as unknown[],
  };
  const models = "uie:/m/uie:1";
  const key = answer_inputs_key(base, models);
  assert.equal(answer_inputs_key(structuredClone(base), models), key);
  const changes: [string, object, string][] = [
    ["a whitelist entry", { ...base, whitelist: [] }, models],
    ["the word list", { ...base, dictRaw: "青岚计划 => 企" }, models],
    ["an added term", { ...base, autoDictTerms: ["青岚计划"] }, models],
    ["a session term", { ...base, sessionTerms: [{ primary: "青岚计划", category: "project" }] }, models],
    ["a rule", { ...base, rules: { orgPerson: true, contact: false } }, models],
    ["the models switched off", { ...base, offlineModelEnabled: false }, models],
    ["another model chosen", { ...base, enabledModelIds: ["ner"] }, models],
    ["a model installed anew", base, "uie:/m/uie:2"],
  ];
  const answered = { d1: "项目代号青岚计划" };
  assert.equal(current_answered_text(answered, key, key), answered);
  for (const [what, changed, changedModels] of changes) {
    const now = answer_inputs_key(changed, changedModels);
    assert.notEqual(now, key, what);
    assert.deepEqual(current_answered_text(answered, key, now), {}, what);
  }
});

test("long texts: the groups drawn for a view, the group of a token, the marks beside one, the editor's window", () => {
  // Groups 100 px high, one of 300 px at index 2.
  const heights = [100, 100, 300, 100, 100];
  const cases: Array<[number, number, [number, number]]> = [
    [0, 150, [0, 2]],
    [150, 250, [1, 3]],
    [250, 400, [2, 3]],
    [450, 1000, [2, 5]],
    [700, 800, [4, 5]],
    [900, 1000, [4, 5]],
  ];
  for (const [top, bottom, want] of cases) assert.deepEqual(blocks_in_view(heights, top, bottom), want, `${top}-${bottom}`);
  assert.deepEqual(blocks_in_view([], 0, 100), [0, 0]);

  const t = (token: string): RedactSegment => ({ kind: "token", token, orig: "o", category: "org", source: "dict" });
  const segments: RedactSegment[] = [t("〔企01〕"), { kind: "plain", text: "a\nb\nc\n" }, t("〔企02〕"), { kind: "plain", text: "d" }, t("〔企03〕")];
  const blocks = lines_in_blocks(segments_to_lines(segments), 2);
  assert.deepEqual([0, 2, 4, 1].map((i) => block_of_segment(blocks, i)), [0, 1, 1, -1]);
  const moves: Array<[number, 1 | -1, number]> = [
    [-1, 1, 0],
    [-1, -1, 4],
    [0, 1, 2],
    [2, 1, 4],
    [4, 1, 4],
    [0, -1, 0],
    [4, -1, 2],
  ];
  for (const [from, step, want] of moves) assert.equal(next_token_segment(segments, from, step), want, `${from} ${step}`);
  assert.equal(next_token_segment([{ kind: "plain", text: "x" }], -1, 1), -1);

  assert.deepEqual(line_starts("ab\n\ncd\n"), [0, 3, 4, 7]);
  assert.deepEqual([window_around(0, 10, 100), window_around(50, 10, 100), window_around(99, 10, 100), window_around(3, 10, 5)], [0, 45, 90, 0]);
});
