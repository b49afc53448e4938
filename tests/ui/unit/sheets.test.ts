// The pure rules behind the export sheet, the quick clipboard sheet and the
// word-list editor.
import assert from "node:assert/strict";
import { test } from "node:test";
import { export_output_name, export_plan, metadata_summary, skipped_secret_names } from "../../../ui/src/sheets/export_logic";
import { quick_mappings, shortcut_label } from "../../../ui/src/sheets/quick_logic";
import {
  batch_groups,
  category_counts,
  remove_auto_lines,
  shown_groups,
  split_aliases,
} from "../../../ui/src/wordlists/editor_logic";
import { department_toast } from "../../../ui/src/wordlists/usePackActions";
import { parse_dict_text, render_dict_text } from "../../../ui/src/vocabulary/vocabulary";
import type { DocRedactionResult, MappingEntry } from "../../../ui/src/vocabulary/records";

test("export output names replace the last extension, pdf becoming md, sourceless office text txt", () => {
  for (const [name, ext, hasSource, out] of [
    ["年报.pdf", "pdf", true, "年报_已脱敏.md"],
    ["a.b.docx", "docx", true, "a.b_已脱敏.docx"],
    ["纪要.txt", "txt", true, "纪要_已脱敏.txt"],
    ["无扩展名", "txt", true, "无扩展名_已脱敏.txt"],
    ["合同.docx", "docx", false, "合同_已脱敏.txt"],
    ["报表.XLSX", "xlsx", false, "报表_已脱敏.txt"],
    ["纪要.md", "md", false, "纪要_已脱敏.md"],
  ] as const) {
    assert.equal(export_output_name(name, ext, hasSource), out, name);
  }
});

test("the metadata summary counts items and shows distinct details, four at most", () => {
  const item = (detail: string) => ({ kind: "k", label: "l", detail });
  assert.equal(metadata_summary([], true), "未检出作者/批注等隐形属性，导出时将自动保护文档结构。");
  assert.equal(metadata_summary([{ items: [] }, {}], false), "未检出作者/批注等隐形属性，导出时将自动保护文档结构。");
  // The same detail in two reports: shown once, counted twice, followed by " 等".
  assert.equal(
    metadata_summary([{ items: [item("作者：张三")] }, { items: [item("作者：张三")] }], true),
    "已发现 2 项隐藏属性：作者：张三 等，导出时自动清理/脱敏",
  );
  const five = ["a", "b", "c", "d", "e"].map(item);
  assert.equal(metadata_summary([{ items: five }], false), "已发现 5 项隐藏属性：a、b、c、d 等，导出时已保留（未清理）");
  assert.equal(metadata_summary([{ items: five.slice(0, 4) }], false), "已发现 4 项隐藏属性：a、b、c、d，导出时已保留（未清理）");
});

test("only unticked documents with secrecy marks are listed as skipped", () => {
  const result = (hits: string[]) => ({ secretHits: hits }) as DocRedactionResult;
  const docs = [
    { id: "1", name: "机密.docx", selected: false },
    { id: "2", name: "勾选的机密.docx", selected: true },
    { id: "3", name: "普通.txt", selected: false },
  ];
  assert.deepEqual(skipped_secret_names(docs, { "1": result(["机密"]), "2": result(["机密"]), "3": result([]) }), ["机密.docx"]);
});

test("an export takes only documents answered for their current text and names the others", () => {
  const result = (docId: string) => ({ docId, redactedText: `〔${docId}〕`, mappings: [] }) as unknown as DocRedactionResult;
  const docs = [
    { id: "a", name: "甲.txt", ext: "txt", content: "甲" },
    { id: "b", name: "乙.txt", ext: "txt", content: "乙（已改）" },
    { id: "c", name: "丙.docx", ext: "docx", sourcePath: "/d/丙.docx", content: "丙" },
    { id: "d", name: "丁.txt", ext: "txt", content: "丁" },
  ];
  const plan = export_plan(docs, { a: result("a"), b: result("b"), c: result("c") }, { a: "甲", b: "乙", c: "丙", d: "丁" });
  // b was answered for an earlier text, d not at all: neither is written, as
  // its source or otherwise.
  assert.deepEqual(plan.pending, ["乙.txt", "丁.txt"]);
  assert.deepEqual(
    plan.items.map((i) => [i.name, i.redactedText, i.sourcePath]),
    [["甲.txt", "〔a〕", null], ["丙.docx", "〔c〕", "/d/丙.docx"]],
  );
});

test("quick mappings: the cache replaces equal tokens in place and appends new ones", () => {
  const m = (token: string, orig: string) => ({ token, orig, category: "person", source: "dict" }) as MappingEntry;
  const table = [m("〔人01〕", "张三"), m("〔企01〕", "北辰")];
  const cache = [m("〔号01〕", "137"), m("〔人01〕", "李四")];
  assert.deepEqual(
    quick_mappings(table, cache).map((x) => `${x.token}${x.orig}`),
    ["〔人01〕李四", "〔企01〕北辰", "〔号01〕137"],
  );
  assert.deepEqual(quick_mappings([], []), []);
});

test("the shortcut reads Option+ on a Mac only; Windows and Linux keep Alt+", () => {
  const cases: Array<[string, string]> = [
    ["Mozilla/5.0 (Windows NT 10.0; Win64)", "Alt+Shift+R"],
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)", "Alt+Shift+R"],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)", "Option+Shift+R"],
  ];
  for (const [agent, label] of cases) assert.equal(shortcut_label("Alt+Shift+R", agent), label, agent);
});

test("the add row splits aliases at four separators and drops blanks and the full name", () => {
  assert.deepEqual(split_aliases("B、C，D|E, ,A", "A"), ["B", "C", "D", "E"]);
  const groups = [{ primary: "A", aliases: split_aliases("B、C，D|E", "A"), category: "org" as const, autoAdded: false }];
  assert.equal(render_dict_text(groups), "A | B | C | D | E => 企");
});

test("the batch box makes one group per line, splitting cells at tabs and commas but not at 、", () => {
  const groups = batch_groups("X\tY\r\n\n  Z  \n甲、乙,丙", "person");
  assert.equal(render_dict_text(groups), "X | Y => 人\nZ => 人\n甲、乙 | 丙 => 人");
  assert.deepEqual(batch_groups(" \n\t\n", "org"), []);
});

test("filters and search keep full indexes; the pill counts ignore the search", () => {
  const groups = parse_dict_text("北辰重工 | BC => 企\n张三 => 人\n南山科技 => 企\n13700001111 => 号");
  const shown = shown_groups(groups, "org", " bc ");
  assert.deepEqual(shown.map((g) => [g.index, g.primary]), [[0, "北辰重工"]]);
  assert.deepEqual(shown_groups(groups, "org", "").map((g) => g.index), [0, 2]);
  assert.deepEqual(category_counts(groups), { all: 4, org: 2, person: 1, project: 0, term: 0 });
});

test("the clean-up drops lines led by an auto-added term and keeps everything else as typed", () => {
  const text = "# 注释\n甲 => 企\n\n乙 | 甲 => 企\n  丙|丁 => 人";
  assert.equal(remove_auto_lines(text, new Set(["甲", "丙"])), "# 注释\n\n乙 | 甲 => 企");
});

test("the department import toast names the non-zero counts", () => {
  assert.equal(department_toast({ addedGroups: 0, addedAliases: 0, addedWhitelist: 0 }), "配置中的词条与白名单均已存在");
  assert.equal(department_toast({ addedGroups: 2, addedAliases: 0, addedWhitelist: 1 }), "已导入处室配置：新增 2 条词库，新增 1 条白名单");
  assert.equal(department_toast({ addedGroups: 0, addedAliases: 3, addedWhitelist: 0 }), "已导入处室配置：合并 3 个简称");
});
