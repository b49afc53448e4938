// The reduced redaction and restore engine of the browser preview. It takes
// the backend's requests and answers with records of the backend's shape:
// word-list terms, two person-name heuristics and fixed patterns for
// contacts, amounts, document numbers and technical identifiers. It checks no
// check digit, has no address rule and loads no model; model warnings and
// backend records come from the preview's model store.
import type { RuleConfig } from "../vocabulary/defaults";
import type {
  DiscoveredTerm,
  DocRedactionResult,
  DocRestoreResult,
  InferenceBackendInfo,
  LayerStats,
  MappingEntry,
  RedactBatchResult,
  RedactSegment,
  RestoreSegment,
} from "../vocabulary/records";
import {
  CATEGORY_PREFIX,
  PREFIX_CATEGORY,
  find_tolerant_tokens,
  format_token,
  fuzzy_key_of_token,
  parse_dict_text,
  secrecy_hits,
  type DictGroup,
  type EntityCategory,
  type MatchSource,
} from "../vocabulary/vocabulary";
import { entries_that_hold, next_free_number, read_session_seed, type SessionSeed } from "../vocabulary/session_tokens";
import { BUILTIN_MODEL_ID, read_models, read_settings } from "./preview_store";

export interface EmulatedRedactRequest {
  docs: Array<{ id: string; name?: string; content: string }>;
  whitelist?: string[];
  dictRaw?: string;
  autoDictTerms?: string[];
  rules: RuleConfig;
  offlineModelEnabled?: boolean;
  enabledModelIds?: string[] | null;
  computePreference?: string | null;
  sessionTerms?: Array<Pick<DictGroup, "primary" | "aliases" | "category">> | null;
  // The tokens the session already gave out (its mapping table).
  sessionMappings?: MappingEntry[] | null;
}

export interface EmulatedRestoreRequest {
  docId: string;
  aiText: string;
  mappings: MappingEntry[];
  fuzzyConfirmed?: boolean;
}

// Positions are UTF-16 code units of the page's strings, end exclusive.
interface Candidate {
  start: number;
  end: number;
  text: string;
  category: EntityCategory;
  source: MatchSource;
  confidence?: number;
}

interface Scope {
  byOrig: Map<string, MappingEntry>;
  // Shared by every document of a batch: with separate scopes a document's
  // new numbers go on from the documents before it, so no token of the batch
  // names two originals.
  counters: Map<EntityCategory, number>;
  seed: SessionSeed;
  entries: MappingEntry[];
}

const new_scope = (counters: Map<EntityCategory, number>, seed: SessionSeed): Scope => ({
  byOrig: new Map(),
  counters,
  seed,
  entries: [],
});

const PRIORITY: Record<MatchSource, number> = { dict: 3, regex: 2, model: 1 };
const LOW_CONFIDENCE = 0.85;

const SURNAMES =
  "王李张刘陈杨黄赵周吴徐孙马朱胡郭何高林罗郑梁谢宋唐许韩冯邓曹彭曾肖田董袁潘于蒋蔡余杜叶程苏魏吕丁任沈姚卢姜崔钟谭陆汪范金石廖贾夏韦付方白邹孟熊秦邱江尹薛闫段雷侯龙史陶黎贺顾毛郝龚邵万钱严覃武戴莫孔向汤";
const CONTACT_LABEL = new RegExp(
  `(?:联系人|负责人|经办人|签发人|审核人|汇报人|对接人|姓名)[：:]\\s*([${SURNAMES}][\\u4e00-\\u9fa5]{1,2})`,
  "g",
);
const TITLE = new RegExp(
  `([${SURNAMES}][\\u4e00-\\u9fa5]{0,2}(?:经理|主任|部长|处长|局长|科长|院长|书记|总工|总监))`,
  "g",
);

// A rule's boundaries are lookarounds, never characters the match takes,
// so the items of a list are found whatever one character separates them.
interface PatternRule {
  re: RegExp;
  group: 0 | 1;
  category: EntityCategory;
}

const CONTACT_RULES: PatternRule[] = [
  { re: /(?<![0-9])(1[3-9]\d{9})(?![0-9])/g, group: 1, category: "phone" },
  {
    re: /(?<![0-9A-Za-z])([1-9]\d{5}(?:19|20)\d{2}(?:0[1-9]|1[0-2])(?:0[1-9]|[12]\d|3[01])\d{3}[\dXx])(?![0-9A-Za-z])/g,
    group: 1,
    category: "id_card",
  },
  { re: /(?<![0-9])(\d{16,19})(?![0-9])/g, group: 1, category: "bank_card" },
  {
    re: /(?<![0-9A-Z])([0-9A-HJ-NPQRTUWXY]{2}\d{6}[0-9A-HJ-NPQRTUWXY]{10})(?![0-9A-Z])/g,
    group: 1,
    category: "credit_code",
  },
  { re: /[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}/g, group: 0, category: "email" },
];

const NUMBER = "(\\d+(?:,\\d{3})*(?:\\.\\d+)?)";
const CURRENCY_WORD = "(?:元|人民币|美元|美金|欧元|港元|港币|英镑|日元)";
const UNIT_TAIL = `(?:[ \\t]*(?:(?:万|亿|千|百)?${CURRENCY_WORD}|万|亿))?`;
const CAPITAL = "壹贰叁肆伍陆柒捌玖";

interface AmountRule {
  re: RegExp;
  // Whether `keepAmountUnit` decides between the number alone and the whole match.
  unitSwitch: boolean;
  accept?: (taken: string) => boolean;
}

const AMOUNT_RULES: AmountRule[] = [
  { re: new RegExp(`(?:¥|￥|\\$|€|£)[ \\t]*${NUMBER}${UNIT_TAIL}`, "g"), unitSwitch: true },
  { re: new RegExp(`(?<![A-Za-z])(?:RMB|CNY|USD|EUR|HKD|GBP|JPY)[ \\t]*${NUMBER}${UNIT_TAIL}`, "g"), unitSwitch: true },
  { re: new RegExp(`${NUMBER}[ \\t]*(?:万|亿)?${CURRENCY_WORD}`, "g"), unitSwitch: true },
  {
    re: new RegExp(
      `(?:人民币[ \\t]*)?([${CAPITAL}零拾佰仟万亿]*[${CAPITAL}][${CAPITAL}零拾佰仟万亿]*(?:元|圆)(?:[零${CAPITAL}角分]*[整正]?)?)`,
      "g",
    ),
    unitSwitch: false,
  },
  {
    re: new RegExp(`人民币[ \\t]*([${CAPITAL}零拾佰仟万亿]{2,}[整正]?)`, "g"),
    unitSwitch: false,
    accept: (taken) => new RegExp(`[${CAPITAL}]`).test(taken),
  },
];

const DOC_NO =
  /[\u4e00-\u9fa5]{1,10}[ \t\u3000]*(?:〔(?:19|20)\d{2}〕|\[(?:19|20)\d{2}\]|【(?:19|20)\d{2}】|（(?:19|20)\d{2}）|\((?:19|20)\d{2}\)|﹝(?:19|20)\d{2}﹞)[ \t\u3000]*(?:第[ \t\u3000]*)?\d{1,6}[ \t\u3000]*号/g;

const TECH_RULES: PatternRule[] = [
  {
    re: /(?<![A-Za-z0-9_-])(sk-[A-Za-z0-9_-]{12,}|AKIA[0-9A-Z]{16}|ghp_[A-Za-z0-9]{20,})(?![A-Za-z0-9_-])/g,
    group: 1,
    category: "secret",
  },
  {
    re: /(?<![0-9.])((?:10\.\d{1,3}|172\.(?:1[6-9]|2\d|3[01])|192\.168)\.\d{1,3}\.\d{1,3})(?![0-9.])/g,
    group: 1,
    category: "ip",
  },
  {
    re: /(?<![0-9A-Za-z.-])([a-zA-Z0-9-]+\.[a-zA-Z0-9-]+\.(?:corp|local|internal))(?![0-9A-Za-z.-])/g,
    group: 1,
    category: "domain",
  },
];

const ENGINE_NOT_READY = (name: string) =>
  `离线模型「${name}」当前引擎尚未就绪，已自动降级为词库 + 正则 + 内置启发式基线，请检查模型包文件并人工复核。`;
const PACKAGE_BROKEN = (name: string) =>
  `离线模型「${name}」加载失败（模型包文件不完整，缺少 tokenizer.json 或 config.json），已自动降级为词库 + 正则 + 内置启发式基线，请检查模型包文件并人工复核。`;
const GPU_FALLBACK_REASON = "GPU 加速提供程序初始化失败，已自动回退 CPU";

// The span of `taken` inside the match `m`: where it first occurs in the match text.
function span_in_match(m: RegExpMatchArray, taken: string): [number, number] {
  const start = (m.index ?? 0) + m[0].indexOf(taken);
  return [start, start + taken.length];
}

function overlaps(a: { start: number; end: number }, b: { start: number; end: number }): boolean {
  return a.start < b.end && b.start < a.end;
}

// Word-list terms with their categories, longest first; the first listing of a term decides.
function listed_terms(
  groups: ReadonlyArray<Pick<DictGroup, "primary" | "aliases" | "category">>,
  whitelist: ReadonlySet<string>,
): Array<{ term: string; category: EntityCategory }> {
  const seen = new Set<string>();
  const out: Array<{ term: string; category: EntityCategory }> = [];
  for (const g of groups) {
    for (const term of [g.primary, ...(g.aliases ?? [])]) {
      if (!term || whitelist.has(term) || seen.has(term)) continue;
      seen.add(term);
      out.push({ term, category: g.category });
    }
  }
  return out.sort((a, b) => b.term.length - a.term.length);
}

function collect_candidates(
  content: string,
  terms: ReadonlyArray<{ term: string; category: EntityCategory }>,
  whitelist: ReadonlySet<string>,
  rules: RuleConfig,
  heuristics: boolean,
): Candidate[] {
  const out: Candidate[] = [];
  const add_rule_match = (m: RegExpMatchArray, group: 0 | 1, category: EntityCategory) => {
    const taken = m[group] ?? "";
    if (taken === "" || whitelist.has(taken)) return;
    const [start, end] = span_in_match(m, taken);
    out.push({ start, end, text: taken, category, source: "regex" });
  };

  if (rules.orgPerson) {
    for (const { term, category } of terms) {
      for (let at = content.indexOf(term); at >= 0; at = content.indexOf(term, at + term.length)) {
        out.push({ start: at, end: at + term.length, text: term, category, source: "dict" });
      }
    }
  }
  if (rules.orgPerson && heuristics) {
    for (const [re, group, confidence] of [
      [CONTACT_LABEL, 1, 0.92],
      [TITLE, 1, 0.78],
    ] as const) {
      for (const m of content.matchAll(re)) {
        const name = m[group];
        if (!name || whitelist.has(name)) continue;
        const [start, end] = span_in_match(m, name);
        out.push({ start, end, text: name, category: "person", source: "model", confidence });
      }
    }
  }
  if (rules.contact) {
    for (const r of CONTACT_RULES) for (const m of content.matchAll(r.re)) add_rule_match(m, r.group, r.category);
  }
  if (rules.amount) {
    const accepted: Array<{ start: number; end: number }> = [];
    for (const r of AMOUNT_RULES) {
      for (const m of content.matchAll(r.re)) {
        const whole = { start: m.index ?? 0, end: (m.index ?? 0) + m[0].length };
        if (accepted.some((a) => overlaps(a, whole))) continue;
        const taken = r.unitSwitch && !rules.keepAmountUnit ? m[0] : m[1] ?? "";
        if (r.accept && !r.accept(taken)) continue;
        accepted.push(whole);
        if (taken === "" || whitelist.has(m[0]) || whitelist.has(taken)) continue;
        const [start, end] = span_in_match(m, taken);
        out.push({ start, end, text: taken, category: "amount", source: "regex" });
      }
    }
    for (const m of content.matchAll(DOC_NO)) add_rule_match(m, 0, "doc_no");
  }
  if (rules.tech) {
    for (const r of TECH_RULES) for (const m of content.matchAll(r.re)) add_rule_match(m, r.group, r.category);
  }
  return out;
}

// Drops the candidates that lie inside an occurrence of a whitelisted text,
// so that a term found inside a longer whitelisted name leaves it whole.
function drop_inside_whitelisted(content: string, candidates: Candidate[], whitelist: ReadonlySet<string>): Candidate[] {
  if (candidates.length === 0 || whitelist.size === 0) return candidates;
  const occurrences: Array<{ start: number; end: number }> = [];
  for (const w of whitelist) {
    for (let at = content.indexOf(w); at >= 0; at = content.indexOf(w, at + 1)) {
      occurrences.push({ start: at, end: at + w.length });
    }
  }
  if (occurrences.length === 0) return candidates;
  return candidates.filter((c) => !occurrences.some((o) => o.start <= c.start && c.end <= o.end));
}

// Dictionary spans first, then pattern spans, then heuristic ones; longer
// before shorter, earlier before later. Kept spans never overlap.
function resolve_overlaps(candidates: Candidate[]): Candidate[] {
  const sorted = [...candidates].sort(
    (a, b) =>
      PRIORITY[b.source] - PRIORITY[a.source] || b.end - b.start - (a.end - a.start) || a.start - b.start,
  );
  const kept: Candidate[] = [];
  for (const c of sorted) if (!kept.some((k) => overlaps(k, c))) kept.push(c);
  return kept.sort((a, b) => a.start - b.start);
}

function entry_for(scope: Scope, c: Candidate, style: string): MappingEntry {
  const known = scope.byOrig.get(c.text);
  if (known) return known;
  // The session's tokens, read as the backend reads them: an original keeps
  // its token's number, and a new one takes the next number the table
  // does not hold.
  let n: number | string | undefined = scope.seed.numbers.get(c.text)?.get(c.category);
  if (n === undefined) {
    n = next_free_number(scope.seed, c.category, scope.counters.get(c.category) ?? 0);
    scope.counters.set(c.category, n);
  }
  const entry: MappingEntry = {
    token: format_token(style, CATEGORY_PREFIX[c.category], n),
    orig: c.text,
    category: c.category,
    source: c.source,
  };
  if (c.confidence !== undefined) entry.confidence = c.confidence;
  scope.byOrig.set(c.text, entry);
  scope.entries.push(entry);
  return entry;
}

function redact_document(
  doc: { id: string; content: string },
  kept: Candidate[],
  scope: Scope,
  style: string,
  listed: ReadonlySet<string>,
  whitelist: ReadonlySet<string>,
): DocRedactionResult {
  const content = doc.content;
  const segments: RedactSegment[] = [];
  const mappings: MappingEntry[] = [];
  const usedTokens = new Set<string>();
  const discovered: DiscoveredTerm[] = [];
  const stats: LayerStats = { dictCount: 0, regexCount: 0, modelCount: 0, lowConfidenceCount: 0 };
  let redacted = "";
  let at = 0;
  for (const c of kept) {
    if (c.start > at) {
      const text = content.slice(at, c.start);
      segments.push({ kind: "plain", text });
      redacted += text;
    }
    const entry = entry_for(scope, c, style);
    const confidence = c.confidence ?? entry.confidence ?? undefined;
    const segment: RedactSegment = {
      kind: "token",
      token: entry.token,
      orig: entry.orig,
      category: entry.category,
      source: entry.source,
    };
    if (confidence != null) segment.confidence = confidence;
    segments.push(segment);
    redacted += entry.token;
    at = c.end;

    if (entry.source === "dict") stats.dictCount++;
    else if (entry.source === "regex") stats.regexCount++;
    else stats.modelCount++;
    if (entry.source === "model" && confidence != null && confidence < LOW_CONFIDENCE) stats.lowConfidenceCount++;
    if (!usedTokens.has(entry.token)) {
      usedTokens.add(entry.token);
      mappings.push(entry);
    }
    if (c.source === "model" && !listed.has(c.text) && !whitelist.has(c.text) && !discovered.some((d) => d.text === c.text)) {
      discovered.push({ text: c.text, category: c.category });
    }
  }
  if (at < content.length) {
    const text = content.slice(at);
    segments.push({ kind: "plain", text });
    redacted += text;
  }
  return {
    docId: doc.id,
    redactedText: redacted,
    segments,
    mappings,
    secretHits: secrecy_hits(content),
    discoveredTerms: discovered,
    layerStats: stats,
  };
}

function user_agent(): string {
  return (typeof navigator !== "undefined" ? navigator.userAgent ?? "" : "").toLowerCase();
}

// The provider the preview reports for an installed model.
function preview_provider(computePreference: string): string {
  if (computePreference === "cpu_only") return "cpu";
  const ua = user_agent();
  if (ua.includes("windows")) return "directml";
  if (ua.includes("mac")) return "coreml";
  return "cpu";
}

function model_report(
  enabledModelIds: ReadonlyArray<string>,
  computePreference: string,
): { backends: InferenceBackendInfo[]; warnings: string[] } {
  const models = read_models();
  const provider = preview_provider(computePreference);
  const backends: InferenceBackendInfo[] = [];
  const warnings: string[] = [];
  const seen = new Set<string>();
  for (const raw of enabledModelIds) {
    const id = raw.trim();
    if (id === "" || seen.has(id) || id === BUILTIN_MODEL_ID) continue;
    seen.add(id);
    const m = models.find((x) => x.id === id);
    if (!m) continue;
    const path = (m.localPath ?? "").toLowerCase();
    if (!m.engineReady) warnings.push(ENGINE_NOT_READY(m.name));
    else if (m.installed && /broken|corrupt|degraded|missing/.test(path)) warnings.push(PACKAGE_BROKEN(m.name));
    else if (m.installed && computePreference === "auto" && path.includes("fallback-cpu")) {
      backends.push({ modelId: id, activeProvider: "cpu", fellBackToCpu: true, fallbackReason: GPU_FALLBACK_REASON });
    } else if (m.installed) {
      backends.push({ modelId: id, activeProvider: provider, fellBackToCpu: false, fallbackReason: null });
    }
  }
  return { backends, warnings };
}

// The entries in order, each token once: a token the session gave earlier
// may recur in several documents of separate scopes.
function listed_once(entries: MappingEntry[]): MappingEntry[] {
  const seen = new Set<string>();
  return entries.filter((e) => !seen.has(e.token) && (seen.add(e.token), true));
}

export function emulate_redact_batch(req: EmulatedRedactRequest): RedactBatchResult {
  const rules = req.rules;
  const whitelist = new Set((req.whitelist ?? []).map((w) => w.trim()).filter((w) => w !== ""));
  const groups: Array<Pick<DictGroup, "primary" | "aliases" | "category">> = [
    ...parse_dict_text(req.dictRaw ?? "", req.autoDictTerms ?? []),
    ...(req.sessionTerms ?? []),
  ];
  const terms = listed_terms(groups, whitelist);
  const listed = new Set(terms.map((t) => t.term));
  const heuristics = rules.orgPerson && req.offlineModelEnabled === true;
  const style = rules.placeholderStyle;

  const seed = read_session_seed(req.sessionMappings ?? []);
  const counters = new Map(seed.highest);
  const shared = new_scope(counters, seed);
  const results: DocRedactionResult[] = [];
  const discovered: DiscoveredTerm[] = [];
  for (const doc of req.docs) {
    const candidates = collect_candidates(doc.content, terms, whitelist, rules, heuristics);
    const kept = resolve_overlaps(drop_inside_whitelisted(doc.content, candidates, whitelist));
    const scope = rules.sharedMapping ? shared : new_scope(counters, seed);
    const result = redact_document(doc, kept, scope, style, listed, whitelist);
    for (const d of result.discoveredTerms ?? []) if (!discovered.some((x) => x.text === d.text)) discovered.push(d);
    results.push(result);
  }

  let backends: InferenceBackendInfo[] = [];
  let warnings: string[] = [];
  if (heuristics) {
    const stored = read_settings();
    ({ backends, warnings } = model_report(
      req.enabledModelIds ?? stored.enabledModelIds,
      req.computePreference ?? stored.computePreference,
    ));
  }
  return {
    results,
    globalMappings: rules.sharedMapping ? [...shared.entries] : listed_once(results.flatMap((r) => r.mappings)),
    discoveredTerms: discovered,
    activeInferenceBackends: backends,
    modelWarnings: warnings,
  };
}

export function emulate_restore_batch(requests: ReadonlyArray<EmulatedRestoreRequest>): DocRestoreResult[] {
  return requests.map((req) => {
    // Read as the engine reads the table: void entries left out, and the
    // first entry with a token or key keeps it.
    const exact = new Map<string, MappingEntry>();
    const fuzzy = new Map<string, MappingEntry>();
    const mappings = req.mappings ?? [];
    const holds = entries_that_hold(mappings);
    mappings.forEach((e, i) => {
      if (!holds[i]) return;
      if (!exact.has(e.token)) exact.set(e.token, e);
      const key = fuzzy_key_of_token(e.token);
      if (!fuzzy.has(key)) fuzzy.set(key, e);
    });
    const text = req.aiText ?? "";
    const segments: RestoreSegment[] = [];
    let restored = "";
    let exactCount = 0;
    let fuzzyCount = 0;
    let at = 0;
    const plain = (t: string) => {
      if (t === "") return;
      segments.push({ kind: "plain", text: t });
      restored += t;
    };
    for (const m of find_tolerant_tokens(text)) {
      plain(text.slice(at, m.index));
      at = m.index + m.raw.length;
      const hit = exact.get(m.raw);
      const near = hit ? undefined : fuzzy.get(m.key);
      if (hit || (near && req.fuzzyConfirmed)) {
        const e = (hit ?? near)!;
        segments.push({ kind: "restored", token: e.token, orig: e.orig });
        restored += e.orig;
        exactCount++;
      } else if (near) {
        segments.push({ kind: "fuzzy", raw: m.raw, expectedToken: near.token, orig: near.orig });
        restored += m.raw;
        fuzzyCount++;
      } else {
        plain(m.raw);
      }
    }
    plain(text.slice(at));
    return { docId: req.docId, restoredText: restored, segments, exactCount, fuzzyCount };
  });
}
