// The rule bar's model pill: which local models take part; opens the models
// settings. Once a run has answered, only the models that ran in it are named
// and lit (a failed one is in the preview's warning banner instead).
import type { ModelEntry } from "../vocabulary/defaults";
import { active_models, model_pill_text, usable_models, type ModelRun } from "./preview_logic";

export function ModelPill({ offlineModelEnabled, models, run, onClick }: {
  offlineModelEnabled: boolean;
  models: ModelEntry[];
  run: ModelRun | null;
  onClick: () => void;
}) {
  const usable = usable_models(models);
  const active = active_models(usable, run);
  const lit = offlineModelEnabled && active.length > 0;
  return (
    <button type="button" class="model-pill" title="管理本地离线模型" onClick={onClick}>
      <span class={`dot${lit ? " lit" : ""}`} />
      {model_pill_text(offlineModelEnabled, active, usable.length > 0)}
    </button>
  );
}
