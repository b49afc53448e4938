// The settings mirror and the settings save queue. The page keeps one value
// per settings key in `settings`; the mirror is the complete object that the
// next save sends, rebuilt from the page state after every change and
// replaced at once by `save_settings_patch`. Saves run one at a time in call
// order and never fail towards their callers.
import { useCallback, useRef, useState } from "preact/hooks";
import { save_settings } from "../bridge/bridge";
import { default_settings, type AppSettings } from "../vocabulary/defaults";
import { message_of } from "./errors";
import type { ShowToast } from "./useToast";

// All 21 keys in their declaration order, version always 1.
export function build_settings_mirror(
  settings: AppSettings,
  enabledModelIds: string[],
  activeProfileId: string,
): AppSettings {
  const s = settings;
  return {
    version: 1,
    strictOfflineMode: s.strictOfflineMode,
    customModelSourceUrl: s.customModelSourceUrl,
    offlineModelEnabled: s.offlineModelEnabled,
    modelSelectMode: s.modelSelectMode,
    enabledModelIds,
    computePreference: s.computePreference,
    autoCheckUpdates: s.autoCheckUpdates,
    acceptedDisclaimerVersion: s.acceptedDisclaimerVersion,
    onboardingCompleted: s.onboardingCompleted,
    rules: { ...s.rules },
    appendGuardPrompt: s.appendGuardPrompt,
    highlightRestored: s.highlightRestored,
    autoOpenFolder: s.autoOpenFolder,
    autoAddModelTerms: s.autoAddModelTerms,
    themeMode: s.themeMode,
    customExportDir: s.customExportDir,
    scrubOfficeMetadata: s.scrubOfficeMetadata,
    globalShortcutEnabled: s.globalShortcutEnabled,
    globalShortcut: s.globalShortcut,
    activeProfileId,
  };
}

export function useSettings(show_toast: ShowToast) {
  const [settings, setSettings] = useState<AppSettings>(default_settings);
  const [settingsLoaded, setSettingsLoaded] = useState(false);
  const mirror = useRef<AppSettings>(default_settings());
  const tail = useRef<Promise<void>>(Promise.resolve());

  const save_settings_patch = useCallback(
    (patch: Partial<AppSettings>): Promise<void> => {
      const next = build_settings_mirror(
        { ...mirror.current, ...patch },
        patch.enabledModelIds ?? mirror.current.enabledModelIds,
        patch.activeProfileId ?? mirror.current.activeProfileId,
      );
      mirror.current = next;
      const step = tail.current.then(() =>
        save_settings(next).then(
          () => {},
          (e) => show_toast(`保存偏好设置失败：${message_of(e)}`),
        ),
      );
      tail.current = step;
      return step;
    },
    [show_toast],
  );

  // Changes the page's values first, then saves the changed keys.
  const update_settings = useCallback(
    (patch: Partial<AppSettings>): Promise<void> => {
      setSettings((s) => ({ ...s, ...patch }));
      return save_settings_patch(patch);
    },
    [save_settings_patch],
  );

  return { settings, setSettings, settingsLoaded, setSettingsLoaded, mirror, tail, save_settings_patch, update_settings };
}
