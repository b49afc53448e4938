// The rule bar's model pill: which local models take part; opens the models settings.
import type { ModelEntry } from "../vocabulary/defaults";
import { model_pill_text, usable_models } from "./preview_logic";

export function ModelPill({ offlineModelEnabled, models, onClick }: {
  offlineModelEnabled: boolean;
  models: ModelEntry[];
  onClick: () => void;
}) {
  const usable = usable_models(models);
  const lit = offlineModelEnabled && usable.length > 0;
  return (
    <button type="button" class="model-pill" title="管理本地离线模型" onClick={onClick}>
      <span class={`dot${lit ? " lit" : ""}`} />
      {model_pill_text(offlineModelEnabled, usable)}
    </button>
  );
}
