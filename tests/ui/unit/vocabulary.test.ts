// Case tables for the page's vocabulary and text helpers.
import assert from "node:assert/strict";
import { test } from "node:test";
import { DEFAULT_SETTINGS, DEFAULT_WORD_LIST, default_settings, MODEL_CATALOGUE } from "../../../ui/src/vocabulary/defaults";
import {
  add_term_to_dict_raw,
  CATEGORY_PREFIX,
  find_tolerant_tokens,
  format_token,
  fuzzy_key_of_token,
  guard_note,
  merge_department_config,
  parse_dict_text,
  placeholder_brackets,
  PREFIX_CATEGORY,
  prefix_for_category,
  provider_label,
  render_dict_text,
  secrecy_hits,
} from "../../../ui/src/vocabulary/vocabulary";

const brief = (groups: ReturnType<typeof parse_dict_text>) =>
  groups.map((g) => `${[g.primary, ...g.aliases].join("|")}=>${g.category}${g.autoAdded ? "*" : ""}`);

test("parse_dict_text", () => {
  const cases: Array<[string, string[], string[]]> = [
    ["a | | b => 企", [], ["a|b=>org"]],
    ["=> 企", [], []],
    ["a => 企业", [], ["a=>term"]],
    ["a => 企 => 人", [], ["a=>term"]],
    ["  # comment\n#x => 企", [], []],
    ["a#b => 人", [], ["a#b=>person"]],
    ["a => 企\r\nb|c => 项\r\n", [], ["a=>org", "b|c=>project"]],
    ["plain", [], ["plain=>term"]],
    ["x => 号\nx => 人", ["x"], ["x=>phone*", "x=>person*"]],
    ["y | x => 企", ["x"], ["y|x=>org"]],
    ["", [], []],
    // Category texts that name inherited object members are no prefixes.
    ["a => constructor\nb => __proto__\nc => toString", [], ["a=>term", "b=>term", "c=>term"]],
  ];
  for (const [text, auto, want] of cases) {
    assert.deepEqual(brief(parse_dict_text(text, auto)), want, JSON.stringify(text));
  }
});

test("render_dict_text reproduces the default word list and drops comments", () => {
  assert.equal(render_dict_text(parse_dict_text(DEFAULT_WORD_LIST)), DEFAULT_WORD_LIST);
  assert.equal(render_dict_text(parse_dict_text("# c\n\n a|b \nc => 人")), "a | b => 词\nc => 人");
});

test("add_term_to_dict_raw", () => {
  const cases: Array<[string, string, string, string, string]> = [
    // dictRaw, term, prefix, expected text, action
    ["a => 企", "  ", "企", "a => 企", "unchanged"],
    ["t => 企\nx | t => 人\nt => 项", "t", "企", "t => 企\nx => 人", "unchanged"],
    ["# head\na | t => 人\nb => 企", "t", "企", "t => 企\n# head\na => 人\nb => 企", "updated"],
    ["a => 企\nt => 人\nb => 企", "t", "企", "a => 企\nt => 企\nb => 企", "updated"],
    ["a | t => 企", "t", "企", "a | t => 企", "unchanged"],
    ["t | u", "t", "企", "t => 企\nu => 词", "updated"],
    ["t | u => 人", "t", "企", "t => 企\nu => 人", "updated"],
    ["a => 企", " t ", "人", "t => 人\na => 企", "added"],
    ["", "t", "人", "t => 人", "added"],
    ["  \n", "t", "人", "t => 人", "added"],
    // Only a carriage return before a line feed belongs to the break.
    ["# c\r\nt | u => 人\r\n# end\r", "t", "企", "t => 企\n# c\nu => 人\n# end\r", "updated"],
  ];
  for (const [raw, term, prefix, text, action] of cases) {
    assert.deepEqual(add_term_to_dict_raw(raw, term, prefix), { nextDictRaw: text, action }, JSON.stringify([raw, term]));
  }
});

test("merge_department_config", () => {
  const merged = merge_department_config("# old\nA | a1 => 企\nB => 人", [" 白名单 ", "x"], [], {
    dictionary: [
      { primary: " A ", aliases: ["a1", "a2", "a2", " A ", ""], category: "person" },
      { primary: "C", aliases: ["c1"], category: "project" },
      { primary: "  ", aliases: ["z"], category: "org" },
    ],
    whitelist: ["白名单", "y", " y ", ""],
  });
  assert.deepEqual(merged, {
    dictRaw: "A | a1 | a2 => 企\nB => 人\nC | c1 => 项",
    whitelist: [" 白名单 ", "x", "y"],
    addedGroups: 1,
    addedAliases: 1,
    addedWhitelist: 1,
  });
  const again = merge_department_config(merged.dictRaw, merged.whitelist, [], {
    dictionary: [{ primary: "C", aliases: ["c1"], category: "org" }],
    whitelist: ["x"],
  });
  assert.equal(again.addedGroups + again.addedAliases + again.addedWhitelist, 0);
  assert.equal(again.dictRaw, merged.dictRaw);
});

test("tokens, brackets and the tolerant pattern", () => {
  assert.deepEqual(placeholder_brackets("lenticular"), ["【", "】"]);
  for (const other of ["hex", undefined, null, "LENTICULAR"]) assert.deepEqual(placeholder_brackets(other), ["〔", "〕"]);
  assert.equal(format_token("hex", "企", 1), "〔企01〕");
  assert.equal(format_token("lenticular", "人", 100), "【人100】");
  assert.equal(guard_note("lenticular"), "\n\n注：请原样保留文中所有【...】标记，不要修改或删除。");

  const cases: Array<[string, string[]]> = [
    ["见[企 01）与〔人02〕", ["企01", "人02"]],
    ["（ 项 \t12 】", ["项12"]],
    ["〔企1〕", []],
    ["〔A01〕", []],
    ["〔企01〕〔企01〕", ["企01", "企01"]],
  ];
  for (const [text, keys] of cases) {
    assert.deepEqual(find_tolerant_tokens(text).map((m) => m.key), keys, text);
  }
  assert.equal(fuzzy_key_of_token("【 企 01 】"), "企01");
});

test("categories, secrecy marks and labels", () => {
  assert.equal(Object.keys(CATEGORY_PREFIX).length, 15);
  assert.equal(new Set(Object.values(CATEGORY_PREFIX)).size, 15);
  assert.equal(PREFIX_CATEGORY["址"], "address");
  assert.equal(PREFIX_CATEGORY["constructor"], undefined);
  for (const key of ["unknown", "constructor", "__proto__", "hasOwnProperty"]) {
    assert.equal(prefix_for_category(key), "词", key);
  }
  assert.equal(render_dict_text([{ primary: "a", aliases: [], category: "toString" as never }]), "a => 词");
  assert.deepEqual(secrecy_hits("工作秘密；秘密；内部资料 再次工作秘密"), ["工作秘密", "秘密", "内部资料"]);
  assert.deepEqual(secrecy_hits("公开"), []);
  const labels: Array<[string | undefined, string]> = [
    ["coreml", "CoreML"], ["metal", "Metal"], ["directml", "DirectML"], ["cuda", "CUDA"], ["cpu", "CPU"],
    ["DirectML", "CPU"], [undefined, "CPU"],
  ];
  for (const [kind, label] of labels) assert.equal(provider_label(kind), label);
});

test("default settings and catalogue", () => {
  assert.deepEqual(Object.keys(DEFAULT_SETTINGS), [
    "version", "strictOfflineMode", "customModelSourceUrl", "offlineModelEnabled", "modelSelectMode",
    "enabledModelIds", "computePreference", "autoCheckUpdates", "acceptedDisclaimerVersion", "onboardingCompleted",
    "rules", "appendGuardPrompt", "highlightRestored", "autoOpenFolder", "autoAddModelTerms", "themeMode",
    "customExportDir", "scrubOfficeMetadata", "globalShortcutEnabled", "globalShortcut", "activeProfileId",
  ]);
  const copy = default_settings();
  copy.rules.amount = false;
  assert.equal(DEFAULT_SETTINGS.rules.amount, true, "copies share no rule object");
  assert.deepEqual(MODEL_CATALOGUE.map((m) => m.id), ["corvane", "uie", "aiguard", "lfm25"]);
  assert.deepEqual(MODEL_CATALOGUE.filter((m) => m.installed).map((m) => m.id), ["corvane"]);
});
