// Which inference providers the local models ran on.
import type { ModelEntry } from "../vocabulary/defaults";
import type { InferenceBackendInfo } from "../vocabulary/records";
import { inference_badge } from "./preview_logic";

export function InferenceBadge({ backends, models }: { backends: InferenceBackendInfo[]; models: ModelEntry[] }) {
  const badge = inference_badge(backends, models);
  if (!badge) return null;
  return (
    <span class={`pill ${badge.fellBack ? "pill-warn" : "pill-muted"}`} title={badge.tooltip}>
      {badge.text}
    </span>
  );
}
