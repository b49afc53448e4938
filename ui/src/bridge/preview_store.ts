// The browser preview's stores in local storage: settings, the model list,
// the legacy single word list and the word-list packs. Reading never fails:
// missing or unreadable data gives the store's defaults. Writing never fails
// either: a full or refused storage is ignored.
import { DEFAULT_RULES, MODEL_CATALOGUE, default_settings, type AppSettings, type ModelEntry, type RuleConfig } from "../vocabulary/defaults";
import type { RedactionProfile } from "../vocabulary/records";
import { DEFAULT_PROFILE_ID, DEFAULT_PROFILE_NAME } from "../vocabulary/vocabulary";

export const SETTINGS_KEY = "tarnel_redaction_settings_v1";
export const MODELS_KEY = "tarnel_redaction_models_v1";
export const DICTIONARY_KEY = "tarnel_redaction_dictionary_v1";
export const PROFILES_KEY = "tarnel_redaction_profiles_v1";

export const BUILTIN_MODEL_ID = "corvane";

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

// The parsed value under `key`, or undefined when absent or unreadable.
export function read_json(key: string): unknown {
  try {
    const text = storage()?.getItem(key);
    return text == null ? undefined : JSON.parse(text);
  } catch {
    return undefined;
  }
}

export function write_json(key: string, value: unknown): void {
  try {
    storage()?.setItem(key, JSON.stringify(value));
  } catch {
    // Storage full or refused: the preview carries on with what it has in memory.
  }
}

export function is_object(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

export function now_iso(): string {
  return new Date().toISOString();
}

function non_blank(v: unknown): string | null {
  return typeof v === "string" && v.trim() !== "" ? v.trim() : null;
}

function bool_or(v: unknown, fallback: boolean): boolean {
  return typeof v === "boolean" ? v : fallback;
}

export function texts_of(v: unknown): string[] {
  return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : [];
}

// ---- settings -------------------------------------------------------------------

export function normalize_settings(s: Record<string, unknown>): AppSettings {
  const rules = is_object(s.rules) ? s.rules : {};
  const rule = (k: keyof RuleConfig) => bool_or(rules[k], DEFAULT_RULES[k] as boolean);
  const disclaimer = s.acceptedDisclaimerVersion;
  return {
    version: typeof s.version === "number" ? s.version : 1,
    strictOfflineMode: Boolean(s.strictOfflineMode),
    customModelSourceUrl: non_blank(s.customModelSourceUrl),
    offlineModelEnabled: bool_or(s.offlineModelEnabled, true),
    modelSelectMode: s.modelSelectMode === "multi" ? "multi" : "single",
    enabledModelIds: Array.isArray(s.enabledModelIds) ? texts_of(s.enabledModelIds) : [BUILTIN_MODEL_ID],
    computePreference: s.computePreference === "cpu_only" ? "cpu_only" : "auto",
    autoCheckUpdates: bool_or(s.autoCheckUpdates, true),
    acceptedDisclaimerVersion:
      typeof disclaimer === "number" && Number.isFinite(disclaimer) && disclaimer >= 0 ? Math.floor(disclaimer) : 0,
    onboardingCompleted: Boolean(s.onboardingCompleted),
    rules: {
      orgPerson: rule("orgPerson"),
      contact: rule("contact"),
      amount: rule("amount"),
      tech: rule("tech"),
      sharedMapping: rule("sharedMapping"),
      placeholderStyle: rules.placeholderStyle === "lenticular" ? "lenticular" : "hex",
      keepAmountUnit: rule("keepAmountUnit"),
    },
    appendGuardPrompt: bool_or(s.appendGuardPrompt, true),
    highlightRestored: bool_or(s.highlightRestored, true),
    autoOpenFolder: bool_or(s.autoOpenFolder, true),
    autoAddModelTerms: Boolean(s.autoAddModelTerms),
    themeMode: s.themeMode === "light" || s.themeMode === "dark" ? s.themeMode : "system",
    customExportDir: non_blank(s.customExportDir),
    scrubOfficeMetadata: bool_or(s.scrubOfficeMetadata, true),
    globalShortcutEnabled: bool_or(s.globalShortcutEnabled, true),
    globalShortcut: non_blank(s.globalShortcut) ?? "Alt+Shift+R",
    activeProfileId: non_blank(s.activeProfileId) ?? DEFAULT_PROFILE_ID,
  };
}

export function read_settings(): AppSettings {
  const raw = read_json(SETTINGS_KEY);
  return is_object(raw) ? normalize_settings(raw) : default_settings();
}

export function write_settings(settings: AppSettings): void {
  write_json(SETTINGS_KEY, settings);
}

// ---- models -----------------------------------------------------------------------

// The catalogue in its order, each entry overlaid by its stored install state.
export function read_models(): ModelEntry[] {
  const raw = read_json(MODELS_KEY);
  const stored = new Map<string, Record<string, unknown>>();
  if (Array.isArray(raw)) {
    for (const e of raw) if (is_object(e) && typeof e.id === "string" && !stored.has(e.id)) stored.set(e.id, e);
  }
  return MODEL_CATALOGUE.map((entry) => {
    const copy: ModelEntry = { ...entry };
    const s = stored.get(entry.id);
    if (!s || entry.id === BUILTIN_MODEL_ID) return copy;
    const text = (v: unknown) => (typeof v === "string" ? v : null);
    copy.installed = Boolean(s.installed);
    copy.localPath = text(s.localPath);
    copy.installOrigin = text(s.installOrigin);
    copy.verificationStatus = text(s.verificationStatus);
    copy.installedAt = text(s.installedAt);
    return copy;
  });
}

export function write_models(models: ModelEntry[]): void {
  write_json(MODELS_KEY, models);
}

// Reads the list, changes the entry of `id` and stores the whole list again.
export function update_model(id: string, change: (m: ModelEntry) => void): ModelEntry[] {
  const models = read_models();
  const entry = models.find((m) => m.id === id);
  if (entry) change(entry);
  write_models(models);
  return models;
}

export function model_path(m: Pick<ModelEntry, "id" | "artifactFilename">): string {
  return `~/.tredaction/models/${m.id}/${m.artifactFilename || "model.onnx"}`;
}

// ---- word lists and packs -------------------------------------------------------------

export type PackStore = Record<string, RedactionProfile>;

export function empty_default_pack(updatedAt = ""): RedactionProfile {
  return { version: 1, id: DEFAULT_PROFILE_ID, name: DEFAULT_PROFILE_NAME, dictRaw: "", whitelist: [], updatedAt };
}

// The legacy single word list when it holds usable data.
export function read_legacy_dictionary(): { dictRaw: string | null; whitelist: string[] | null; version: unknown } | null {
  const raw = read_json(DICTIONARY_KEY);
  if (!is_object(raw)) return null;
  const dictRaw = typeof raw.dictRaw === "string" ? raw.dictRaw : null;
  const whitelist = Array.isArray(raw.whitelist) ? texts_of(raw.whitelist) : null;
  return { dictRaw, whitelist, version: raw.version };
}

export function read_packs(): PackStore {
  const raw = read_json(PROFILES_KEY);
  if (is_object(raw)) {
    const packs = { ...(raw as PackStore) };
    if (!is_object(packs[DEFAULT_PROFILE_ID])) packs[DEFAULT_PROFILE_ID] = empty_default_pack();
    return packs;
  }
  // First start of the pack store: the legacy word list becomes the default pack.
  const legacy = read_legacy_dictionary();
  if (legacy && (legacy.dictRaw !== null || legacy.whitelist !== null)) {
    const pack = empty_default_pack(now_iso());
    pack.dictRaw = legacy.dictRaw ?? "";
    pack.whitelist = legacy.whitelist ?? [];
    const packs: PackStore = { [DEFAULT_PROFILE_ID]: pack };
    write_json(PROFILES_KEY, packs);
    return packs;
  }
  return { [DEFAULT_PROFILE_ID]: empty_default_pack() };
}

export function write_packs(packs: PackStore): void {
  write_json(PROFILES_KEY, packs);
}

export function write_legacy_dictionary(dictRaw: string, whitelist: string[]): void {
  write_json(DICTIONARY_KEY, { version: 1, dictRaw, whitelist });
}
