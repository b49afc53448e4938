// The model choice as the page marks it: a model counts as chosen when it is
// installed, engine-ready and among the enabled ids; in "single" mode only the
// first chosen model is marked enabled, in "multi" mode every chosen one.
import type { ModelEntry } from "../vocabulary/defaults";

export function normalize_model_enablement(
  models: ReadonlyArray<ModelEntry>,
  enabledIds: ReadonlyArray<string>,
  mode: string,
): ModelEntry[] {
  let taken = false;
  return models.map((m) => {
    const chosen = m.installed && m.engineReady && enabledIds.includes(m.id);
    const enabled = chosen && (mode === "multi" || !taken);
    if (enabled) taken = true;
    return { ...m, enabled };
  });
}

export function enabled_model_ids(models: ReadonlyArray<ModelEntry>): string[] {
  return models.filter((m) => m.installed && m.enabled).map((m) => m.id);
}
