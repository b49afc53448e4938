// Shared vocabulary of the page: categories and their placeholder prefixes,
// detection sources, token brackets, the word-list text grammar with its
// parser, renderer, single-term edit and department merge, the tolerant token
// pattern, the secrecy marks, the guard note and provider labels. Pure
// functions only: nothing here holds state or calls the backend. The grammar
// and the prefixes are the backend's own, so texts written by either side read
// back unchanged on the other.

export type EntityCategory =
  | "org"
  | "person"
  | "project"
  | "term"
  | "phone"
  | "id_card"
  | "bank_card"
  | "credit_code"
  | "email"
  | "address"
  | "amount"
  | "doc_no"
  | "secret"
  | "ip"
  | "domain";

export type MatchSource = "model" | "regex" | "dict";
export type PlaceholderStyle = "hex" | "lenticular";

export interface DictGroup {
  primary: string;
  aliases: string[];
  category: EntityCategory;
  autoAdded: boolean;
}

export const CATEGORY_PREFIX: Readonly<Record<EntityCategory, string>> = {
  org: "企",
  person: "人",
  project: "项",
  term: "词",
  phone: "号",
  id_card: "证",
  bank_card: "卡",
  credit_code: "码",
  email: "邮",
  address: "址",
  amount: "金",
  doc_no: "文",
  secret: "密",
  ip: "网",
  domain: "域",
};

export const CATEGORY_KEYS = Object.keys(CATEGORY_PREFIX) as EntityCategory[];

// Without a prototype: looking up any text gives a category or undefined.
export const PREFIX_CATEGORY: Readonly<Record<string, EntityCategory>> = Object.assign(
  Object.create(null) as Record<string, EntityCategory>,
  Object.fromEntries(CATEGORY_KEYS.map((k) => [CATEGORY_PREFIX[k], k])),
);

export const CATEGORY_LABEL: Readonly<Record<EntityCategory, string>> = {
  org: "单位",
  person: "人名",
  project: "项目",
  term: "专词",
  phone: "电话号码",
  id_card: "证件号",
  bank_card: "银行卡号",
  credit_code: "信用代码",
  email: "邮箱",
  address: "地址",
  amount: "金额",
  doc_no: "公文文号",
  secret: "密钥/密级",
  ip: "内网IP",
  domain: "域名",
};

// The four direct choices of the selection popover and the token inspector.
export const PRIMARY_CATEGORIES: ReadonlyArray<{ key: EntityCategory; title: string; editorLabel: string }> = [
  { key: "org", title: "单位 / 企业", editorLabel: "单位" },
  { key: "person", title: "人名", editorLabel: "人员" },
  { key: "project", title: "项目 / 产品", editorLabel: "项目" },
  { key: "term", title: "专有词 / 代号", editorLabel: "其他" },
];

// The further list, in the order it is offered.
export const MORE_CATEGORIES: ReadonlyArray<EntityCategory> = [
  "address",
  "doc_no",
  "secret",
  "phone",
  "id_card",
  "bank_card",
  "credit_code",
  "email",
  "amount",
  "ip",
  "domain",
];

// Own keys only: a text such as "constructor" or "__proto__" must not reach
// the inherited members of the lookup objects.
function own<T>(table: Readonly<Record<string, T>>, key: string): T | undefined {
  return Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;
}

// The prefix the token inspector presets for a token's category; unknown keys give 词.
export function prefix_for_category(key: string): string {
  return own<string>(CATEGORY_PREFIX, key) ?? CATEGORY_PREFIX.term;
}

export const SOURCE_INFO: Readonly<
  Record<MatchSource, { priority: number; layer: string; shortLabel: string; longLabel: string }>
> = {
  dict: { priority: 3, layer: "L1", shortLabel: "词库", longLabel: "自定义词库" },
  regex: { priority: 2, layer: "L2", shortLabel: "正则", longLabel: "确定性正则" },
  model: { priority: 1, layer: "L3", shortLabel: "模型", longLabel: "本地模型建议" },
};

export const PLACEHOLDER_STYLE_OPTIONS: ReadonlyArray<{ value: PlaceholderStyle; label: string }> = [
  { value: "hex", label: "〔企01〕（推荐）" },
  { value: "lenticular", label: "【企01】" },
];

export function placeholder_brackets(style?: string | null): [string, string] {
  return style === "lenticular" ? ["【", "】"] : ["〔", "〕"];
}

// "〔企01〕": the counter (a number, or its digits) is padded to at least two
// digits and never cut.
export function format_token(style: string | null | undefined, prefix: string, counter: number | string): string {
  const [open, close] = placeholder_brackets(style);
  return `${open}${prefix}${String(counter).padStart(2, "0")}${close}`;
}

export function guard_note(style?: string | null): string {
  const [open, close] = placeholder_brackets(style);
  return `\n\n注：请原样保留文中所有${open}...${close}标记，不要修改或删除。`;
}

export function provider_label(kind: string | null | undefined): string {
  switch (kind) {
    case "coreml":
      return "CoreML";
    case "metal":
      return "Metal";
    case "directml":
      return "DirectML";
    case "cuda":
      return "CUDA";
    default:
      return "CPU";
  }
}

export const DEFAULT_PROFILE_ID = "default";
export const DEFAULT_PROFILE_NAME = "通用";

// ---- word-list text -------------------------------------------------------

// Lines at line feeds; a carriage return before the line feed belongs to the break.
function split_lines(text: string): string[] {
  return text.split(/\r?\n/);
}

function is_comment_or_blank(trimmed: string): boolean {
  return trimmed === "" || trimmed.startsWith("#");
}

interface ParsedLine {
  terms: string[];
  categoryText: string;
}

// A trimmed, non-comment line: its term list and its category text.
function parse_line(trimmed: string): ParsedLine {
  const arrow = trimmed.indexOf("=>");
  const termPart = arrow >= 0 ? trimmed.slice(0, arrow) : trimmed;
  const categoryText = arrow >= 0 ? trimmed.slice(arrow + 2).trim() : CATEGORY_PREFIX.term;
  const terms = termPart
    .split("|")
    .map((t) => t.trim())
    .filter((t) => t !== "");
  return { terms, categoryText };
}

function category_of_text(text: string): EntityCategory {
  return own(PREFIX_CATEGORY, text) ?? "term";
}

export function parse_dict_text(text: string, autoAdded: ReadonlySet<string> | Iterable<string> = []): DictGroup[] {
  const auto = autoAdded instanceof Set ? autoAdded : new Set(autoAdded);
  const groups: DictGroup[] = [];
  for (const line of split_lines(text)) {
    const trimmed = line.trim();
    if (is_comment_or_blank(trimmed)) continue;
    const { terms, categoryText } = parse_line(trimmed);
    if (terms.length === 0) continue;
    groups.push({
      primary: terms[0],
      aliases: terms.slice(1),
      category: category_of_text(categoryText),
      autoAdded: auto.has(terms[0]),
    });
  }
  return groups;
}

export function render_dict_text(groups: ReadonlyArray<Pick<DictGroup, "primary" | "aliases" | "category">>): string {
  return groups
    .map((g) => `${[g.primary, ...g.aliases].join(" | ")} => ${prefix_for_category(g.category)}`)
    .join("\n");
}

export type AddTermAction = "unchanged" | "updated" | "added";

// Puts `term` under the category of `prefix`, keeping it on exactly one line.
export function add_term_to_dict_raw(
  dictRaw: string,
  term: string,
  prefix: string,
): { nextDictRaw: string; action: AddTermAction } {
  const t = term.trim();
  if (t === "") return { nextDictRaw: dictRaw, action: "unchanged" };
  const newLine = `${t} => ${prefix}`;
  const lines = dictRaw === "" ? [] : split_lines(dictRaw);
  const out: string[] = [];
  let kept = false;
  let placed = false;
  let movedToTop = false;
  for (const line of lines) {
    const trimmed = line.trim();
    if (is_comment_or_blank(trimmed)) {
      out.push(line);
      continue;
    }
    const { terms, categoryText } = parse_line(trimmed);
    if (!terms.includes(t)) {
      out.push(line);
      continue;
    }
    const free = !kept && !placed;
    if (terms.length === 1) {
      if (categoryText === prefix) {
        if (free) {
          out.push(line);
          kept = true;
        }
      } else if (free) {
        out.push(newLine);
        placed = true;
      }
    } else if (categoryText === prefix && free) {
      out.push(line);
      kept = true;
    } else {
      const rest = terms.filter((x) => x !== t);
      if (rest.length > 0) out.push(`${rest.join(" | ")} => ${categoryText}`);
      if (free) {
        placed = true;
        movedToTop = true;
      }
    }
  }
  const rebuilt = out.join("\n");
  if (kept && !placed) return { nextDictRaw: rebuilt, action: "unchanged" };
  if (movedToTop) {
    const rest = rebuilt.replace(/^\n+/, "");
    return { nextDictRaw: rest === "" ? newLine : `${newLine}\n${rest}`, action: "updated" };
  }
  if (placed) return { nextDictRaw: rebuilt, action: "updated" };
  return { nextDictRaw: dictRaw.trim() !== "" ? `${newLine}\n${dictRaw}` : newLine, action: "added" };
}

export interface DepartmentImportLike {
  dictionary: ReadonlyArray<Pick<DictGroup, "primary" | "aliases" | "category">>;
  whitelist: ReadonlyArray<string>;
}

export interface MergeResult {
  dictRaw: string;
  whitelist: string[];
  addedGroups: number;
  addedAliases: number;
  addedWhitelist: number;
}

export function merge_department_config(
  dictRaw: string,
  whitelist: ReadonlyArray<string>,
  autoAdded: ReadonlySet<string> | Iterable<string>,
  imported: DepartmentImportLike,
): MergeResult {
  const groups = parse_dict_text(dictRaw, autoAdded);
  const byPrimary = new Map<string, DictGroup>();
  for (const g of groups) byPrimary.set(g.primary.trim(), g);
  let addedGroups = 0;
  let addedAliases = 0;
  for (const ig of imported.dictionary ?? []) {
    const primary = (ig.primary ?? "").trim();
    if (primary === "") continue;
    const aliases: string[] = [];
    for (const a of ig.aliases ?? []) {
      const alias = a.trim();
      if (alias !== "" && alias !== primary && !aliases.includes(alias)) aliases.push(alias);
    }
    const existing = byPrimary.get(primary);
    if (existing) {
      for (const alias of aliases) {
        if (!existing.aliases.includes(alias)) {
          existing.aliases.push(alias);
          addedAliases++;
        }
      }
    } else {
      const group: DictGroup = { primary, aliases, category: ig.category, autoAdded: false };
      groups.push(group);
      byPrimary.set(primary, group);
      addedGroups++;
    }
  }
  const nextWhitelist = [...whitelist];
  const seen = new Set(whitelist.map((w) => w.trim()));
  let addedWhitelist = 0;
  for (const w of imported.whitelist ?? []) {
    const entry = w.trim();
    if (entry === "" || seen.has(entry)) continue;
    seen.add(entry);
    nextWhitelist.push(entry);
    addedWhitelist++;
  }
  return { dictRaw: render_dict_text(groups), whitelist: nextWhitelist, addedGroups, addedAliases, addedWhitelist };
}

// ---- patterns ---------------------------------------------------------------

export const TOLERANT_TOKEN_PATTERN = "([〔【\\[\\(（])\\s*([\\u4e00-\\u9fa5]\\s*\\d{2,})\\s*([〕】\\]\\)）])";
const TOKEN_BRACKETS = /[〔【[(（〕】\])）]/g;

export interface TolerantMatch {
  index: number;
  raw: string;
  key: string;
}

// Matches left to right without overlap; the key is the core without white space.
export function find_tolerant_tokens(text: string): TolerantMatch[] {
  const re = new RegExp(TOLERANT_TOKEN_PATTERN, "g");
  const out: TolerantMatch[] = [];
  for (const m of text.matchAll(re)) {
    out.push({ index: m.index ?? 0, raw: m[0], key: m[2].replace(/\s+/g, "") });
  }
  return out;
}

export function fuzzy_key_of_token(token: string): string {
  return token.replace(/\s+/g, "").replace(TOKEN_BRACKETS, "");
}

export const SECRECY_MARK_PATTERN = "绝密|机密|秘密|内部资料|工作秘密";

export function has_secrecy_mark(text: string): boolean {
  return new RegExp(SECRECY_MARK_PATTERN).test(text);
}

// Distinct marks in order of first appearance.
export function secrecy_hits(text: string): string[] {
  const hits: string[] = [];
  for (const m of text.matchAll(new RegExp(SECRECY_MARK_PATTERN, "g"))) {
    if (!hits.includes(m[0])) hits.push(m[0]);
  }
  return hits;
}
