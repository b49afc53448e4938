// The page's own reader of a department word-list file, used where no backend
// reads it (the browser preview). It understands the small TOML subset the
// program writes: top-level `version` and `whitelist`, then one
// "[[dictionary]]" table per group, with lists on one line or spread over
// several.
import { CATEGORY_KEYS, render_dict_text, type DictGroup, type EntityCategory } from "../vocabulary/vocabulary";

export interface DepartmentImport {
  version: number;
  whitelist: string[];
  dictionary: DictGroup[];
  dictRaw: string;
}

const FAILED = "解析处室共享词库 TOML 失败：";

// A double-quoted value is a JSON string; when that fails the quotes are simply dropped.
function unquote_double(quoted: string): string {
  try {
    const v = JSON.parse(quoted);
    return typeof v === "string" ? v : quoted.slice(1, -1);
  } catch {
    return quoted.slice(1, -1);
  }
}

function text_value(raw: string): string {
  const v = raw.trim();
  if (v.length >= 2 && v.startsWith('"') && v.endsWith('"')) return unquote_double(v);
  if (v.length >= 2 && v.startsWith("'") && v.endsWith("'")) return v.slice(1, -1);
  return v;
}

// The quoted strings inside a list, in order; anything else in it is ignored.
function list_value(raw: string): string[] {
  let v = raw.trim();
  if (v.startsWith("[")) v = v.slice(1);
  if (v.endsWith("]")) v = v.slice(0, -1);
  const out: string[] = [];
  for (const m of v.matchAll(/"(?:[^"\\]|\\.)*"|'[^']*'/g)) {
    out.push(m[0].startsWith('"') ? unquote_double(m[0]) : m[0].slice(1, -1));
  }
  return out;
}

function category_of(text: string): EntityCategory {
  return (CATEGORY_KEYS as string[]).includes(text) ? (text as EntityCategory) : "term";
}

export function parse_department_toml(text: string): DepartmentImport {
  let version = 1;
  let whitelist: string[] = [];
  const dictionary: DictGroup[] = [];
  let group: DictGroup | null = null;
  let pendingKey: string | null = null;
  let collected = "";

  const end_group = () => {
    if (!group) return;
    const primary = group.primary.trim();
    if (primary !== "") {
      const aliases = group.aliases.map((a) => a.trim()).filter((a) => a !== "" && a !== primary);
      dictionary.push({ ...group, primary, aliases });
    }
    group = null;
  };

  const assign = (key: string, value: string) => {
    if (!group) {
      if (key === "version") {
        const n = Number(text_value(value));
        if (!Number.isInteger(n) || n <= 0) throw new Error("TOML 配置文件中的 version 字段无效");
        version = n;
      } else if (key === "whitelist") {
        whitelist = list_value(value)
          .map((w) => w.trim())
          .filter((w) => w !== "");
      }
      return;
    }
    switch (key) {
      case "primary":
        group.primary = text_value(value);
        break;
      case "aliases":
        group.aliases = list_value(value);
        break;
      case "category":
        group.category = category_of(text_value(value));
        break;
      case "autoAdded":
      case "auto_added":
        group.autoAdded = value.trim() === "true";
        break;
    }
  };

  for (const line of text.split(/\r?\n/)) {
    const trimmed = line.trim();
    if (trimmed === "" || trimmed.startsWith("#")) continue;
    if (pendingKey !== null) {
      collected += " " + trimmed;
      if (trimmed.includes("]")) {
        const key = pendingKey;
        pendingKey = null;
        assign(key, collected);
      }
      continue;
    }
    if (trimmed === "[[dictionary]]") {
      end_group();
      group = { primary: "", aliases: [], category: "term", autoAdded: false };
      continue;
    }
    const eq = trimmed.indexOf("=");
    if (eq < 0) throw new Error(`${FAILED}无法识别的行「${trimmed}」`);
    const key = trimmed.slice(0, eq).trim();
    const value = trimmed.slice(eq + 1).trim();
    if (value.startsWith("[") && !value.includes("]")) {
      pendingKey = key;
      collected = value;
    } else {
      assign(key, value);
    }
  }
  if (pendingKey !== null) throw new Error(`${FAILED}数组未闭合`);
  end_group();
  return { version, whitelist, dictionary, dictRaw: render_dict_text(dictionary) };
}
