// The root's operations behind the disclaimer and the onboarding tour. The
// accepted version and the finished tour are settings; the page keeps the new
// value for the session even when its save fails (the save queue reports it).
import { useCallback } from "preact/hooks";
import { exit_app } from "../bridge/bridge";
import type { AppSettings } from "../vocabulary/defaults";
import { DISCLAIMER_VERSION, type Overlays } from "./useOverlays";

export interface OnboardingInputs {
  overlays: Overlays;
  mirror: { current: AppSettings };
  setSettings: (update: (s: AppSettings) => AppSettings) => void;
  save_settings_patch: (patch: Partial<AppSettings>) => Promise<void>;
  replay_onboarding: () => void;
}

export function useOnboarding(t: OnboardingInputs) {
  // Waits for the save before the tour starts; the tour follows only a first
  // acceptance while onboarding was never completed.
  const accept_disclaimer = useCallback(async () => {
    const tourDue = !t.mirror.current.onboardingCompleted;
    t.setSettings((s) => ({ ...s, acceptedDisclaimerVersion: DISCLAIMER_VERSION }));
    await t.save_settings_patch({ acceptedDisclaimerVersion: DISCLAIMER_VERSION });
    if (tourDue) t.replay_onboarding();
  }, [t.replay_onboarding]);

  // True inside the desktop shell, where the program ends with code 0.
  const decline_disclaimer = useCallback(() => exit_app(), []);

  const finish_onboarding = useCallback(() => {
    t.overlays.setTourOpen(false);
    if (t.mirror.current.onboardingCompleted) return;
    t.setSettings((s) => ({ ...s, onboardingCompleted: true }));
    void t.save_settings_patch({ onboardingCompleted: true });
  }, []);

  return { accept_disclaimer, decline_disclaimer, finish_onboarding };
}
