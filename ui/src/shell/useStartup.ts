// The page's start-up: the stored settings, models, word lists, packs,
// version, update status, export folder and security status, applied in a
// fixed order; then the delayed update check. Nothing is applied once the
// page has gone away.
import { useEffect } from "preact/hooks";
import {
  check_for_update,
  get_app_version,
  get_export_dir_info,
  get_hardware_info,
  get_profile,
  get_security_status,
  get_settings,
  get_update_status,
  list_models,
  list_profiles,
  load_dictionary_profile,
} from "../bridge/bridge";
import {
  DEFAULT_RULES,
  DEFAULT_WHITELIST,
  DEFAULT_WORD_LIST,
  PAGE_VERSION,
  default_settings,
  type AppSettings,
  type ModelEntry,
} from "../vocabulary/defaults";
import type { ExportDirInfo, ProfileSummary, RedactionProfile, SecurityStatus, UpdateStatus } from "../vocabulary/records";
import { DEFAULT_PROFILE_ID } from "../vocabulary/vocabulary";
import { sample_docs } from "../redact/queue_logic";
import { default_profile_summary } from "../wordlists/pack_logic";
import type { WordLists } from "../wordlists/useWordLists";
import { update_service_missing } from "../settings/settings_logic";
import { desktop_of } from "./desktop";
import { normalize_model_enablement } from "./models";

// "mac" only for a Mac; every other platform takes the Windows look.
export function platform_class(userAgent: string): "mac" | "win" {
  return desktop_of(userAgent) === "mac" ? "mac" : "win";
}

export interface StartupTargets {
  setSettings: (s: AppSettings) => void;
  setSettingsLoaded: (v: boolean) => void;
  mirror: { current: AppSettings };
  setSecurityStatus: (s: SecurityStatus) => void;
  setModels: (m: ModelEntry[]) => void;
  setHardwareInfo: (h: unknown) => void;
  setExportDirInfo: (i: ExportDirInfo) => void;
  setAppVersion: (v: string) => void;
  setUpdateStatus: (s: UpdateStatus) => void;
  announceVersion: (v: string) => void;
  loadSamples: () => void;
  wordLists: WordLists;
}

const settled = <T,>(p: Promise<T>): Promise<{ ok: true; value: T } | { ok: false }> =>
  p.then(
    (value) => ({ ok: true as const, value }),
    () => ({ ok: false as const }),
  );

export function useStartup(targets: StartupTargets) {
  useEffect(() => {
    let cancelled = false;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const t = targets;
    document.body.setAttribute("data-os", platform_class(navigator.userAgent));

    (async () => {
      const [settingsR, modelsR, dictR, versionR, updateR, dirR, profilesR, securityR] = await Promise.all([
        settled(get_settings()),
        settled(list_models()),
        settled(load_dictionary_profile()),
        settled(get_app_version()),
        settled(get_update_status()),
        settled(get_export_dir_info()),
        settled(list_profiles()),
        settled(get_security_status()),
      ]);
      if (cancelled) return;
      // Stored settings that cannot be read may hold strict offline mode (a
      // newer version wrote them): until they are saved again, the page
      // keeps to it and starts no update check of its own.
      const loaded: AppSettings = settingsR.ok ? settingsR.value : { ...default_settings(), strictOfflineMode: true };
      const base = default_settings();
      if (securityR.ok) t.setSecurityStatus(securityR.value as SecurityStatus);
      if (!loaded.onboardingCompleted) t.loadSamples();
      const applied: AppSettings = {
        ...base,
        ...loaded,
        rules: loaded.rules ? { ...DEFAULT_RULES, ...loaded.rules } : { ...DEFAULT_RULES },
        appendGuardPrompt: loaded.appendGuardPrompt ?? true,
        highlightRestored: loaded.highlightRestored ?? true,
        autoOpenFolder: loaded.autoOpenFolder ?? true,
        scrubOfficeMetadata: loaded.scrubOfficeMetadata ?? true,
        globalShortcutEnabled: loaded.globalShortcutEnabled ?? true,
        autoAddModelTerms: loaded.autoAddModelTerms === true,
        themeMode: loaded.themeMode ?? "system",
        customExportDir: loaded.customExportDir ?? null,
        globalShortcut: loaded.globalShortcut ?? "Alt+Shift+R",
      };
      t.setSettings(applied);
      if (dirR.ok) t.setExportDirInfo(dirR.value as ExportDirInfo);
      t.setAppVersion(versionR.ok ? versionR.value : PAGE_VERSION);
      const status = (updateR.ok ? updateR.value : { kind: "idle" }) as UpdateStatus;
      t.setUpdateStatus(status);
      if (status.kind === "ready_to_install" && status.version) t.announceVersion(status.version);
      t.mirror.current = loaded;

      get_hardware_info(loaded.computePreference).then(
        (h) => {
          if (!cancelled) t.setHardwareInfo(h);
        },
        () => {},
      );

      if (modelsR.ok && (modelsR.value as ModelEntry[]).length > 0) {
        t.setModels(
          normalize_model_enablement(
            modelsR.value as ModelEntry[],
            loaded.enabledModelIds ?? [],
            loaded.modelSelectMode ?? "single",
          ),
        );
      }

      // The default pack: built-in lists, then the older single store, then the pack file.
      let defaultDict = DEFAULT_WORD_LIST;
      let defaultWhitelist = [...DEFAULT_WHITELIST];
      const dict = dictR.ok ? (dictR.value as { exists: boolean; dictRaw: string; whitelist: string[] }) : null;
      if (dict?.exists) {
        defaultDict = dict.dictRaw;
        defaultWhitelist = dict.whitelist;
      }
      const defaultPack = await settled(get_profile(DEFAULT_PROFILE_ID));
      if (cancelled) return;
      if (defaultPack.ok && (defaultPack.value as RedactionProfile).updatedAt) {
        defaultDict = (defaultPack.value as RedactionProfile).dictRaw;
        defaultWhitelist = (defaultPack.value as RedactionProfile).whitelist;
      }
      const wl = t.wordLists;
      wl.setDefaultDictRaw(defaultDict);
      wl.setDefaultWhitelist(defaultWhitelist);

      const listed = profilesR.ok ? (profilesR.value as ProfileSummary[]) : [];
      const profiles = listed.length > 0 ? listed : [default_profile_summary(defaultWhitelist.length)];
      wl.setProfiles(profiles);

      const wanted = loaded.activeProfileId || DEFAULT_PROFILE_ID;
      let activeId = DEFAULT_PROFILE_ID;
      let activeDict = defaultDict;
      let activeWhitelist = defaultWhitelist;
      if (wanted !== DEFAULT_PROFILE_ID && profiles.some((p) => p.id === wanted)) {
        const pack = await settled(get_profile(wanted));
        if (cancelled) return;
        if (pack.ok) {
          activeId = wanted;
          activeDict = (pack.value as RedactionProfile).dictRaw;
          activeWhitelist = (pack.value as RedactionProfile).whitelist;
        }
      }
      wl.set_active_profile_id(activeId);
      wl.apply_active_lists(activeDict, activeWhitelist);

      timer = setTimeout(() => {
        timer = null;
        if (cancelled) return;
        const m = t.mirror.current;
        // A build without an update service checks nothing.
        if (update_service_missing(status)) return;
        if (!m.strictOfflineMode && m.autoCheckUpdates) check_for_update(true).catch(() => {});
      }, 2000);
    })()
      .catch(() => {})
      .finally(() => {
        if (!cancelled) t.setSettingsLoaded(true);
      });

    return () => {
      cancelled = true;
      if (timer) clearTimeout(timer);
    };
  }, []);
}
