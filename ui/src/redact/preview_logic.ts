// What the preview derives from a result: the low-confidence list and its
// stepping, the layer counts, the model pill and the inference badge.
import type { ModelEntry } from "../vocabulary/defaults";
import type { DocRedactionResult, InferenceBackendInfo, RedactSegment } from "../vocabulary/records";
import { provider_label, type MatchSource } from "../vocabulary/vocabulary";
import { BASELINE_MODEL_ID } from "../settings/settings_logic";

export const LOW_CONFIDENCE = 0.85;

export type TokenSegment = Extract<RedactSegment, { kind: "token" }>;

export function is_low_confidence(seg: RedactSegment): boolean {
  return (
    seg.kind === "token" &&
    seg.source === "model" &&
    typeof seg.confidence === "number" &&
    seg.confidence < LOW_CONFIDENCE
  );
}

// Indexes into `segments` of the low-confidence tokens, in text order.
export function low_confidence_indexes(segments: RedactSegment[]): number[] {
  const out: number[] = [];
  segments.forEach((s, i) => {
    if (is_low_confidence(s)) out.push(i);
  });
  return out;
}

// From −1, +1 goes to the first entry and −1 to the last; otherwise modulo.
export function step_position(position: number, step: 1 | -1, length: number): number {
  if (length <= 0) return -1;
  if (position < 0) return step > 0 ? 0 : length - 1;
  return (((position + step) % length) + length) % length;
}

// The segment of the token after (`step` 1) or before (-1) the token of
// segment `from`; with `from` -1 the first or the last token. At either end
// the focus stays where it is; -1 when the text has no token.
export function next_token_segment(segments: ReadonlyArray<RedactSegment>, from: number, step: 1 | -1): number {
  let i = from < 0 ? (step > 0 ? 0 : segments.length - 1) : from + step;
  for (; i >= 0 && i < segments.length; i += step) if (segments[i].kind === "token") return i;
  return from >= 0 && segments[from]?.kind === "token" ? from : -1;
}

export function percent(confidence: number): number {
  return Math.round(confidence * 100);
}

export function layer_counts(result: DocRedactionResult): Record<MatchSource, number> {
  if (result.layerStats) {
    return { dict: result.layerStats.dictCount, regex: result.layerStats.regexCount, model: result.layerStats.modelCount };
  }
  const counts: Record<MatchSource, number> = { dict: 0, regex: 0, model: 0 };
  for (const m of result.mappings) counts[m.source] = (counts[m.source] ?? 0) + 1;
  return counts;
}

export function usable_models(models: ReadonlyArray<ModelEntry>): ModelEntry[] {
  return models.filter((m) => m.installed && m.enabled && m.engineReady);
}

// The models of the newest answered run: those it was asked to use, and
// those that ran on every document (activeInferenceBackends).
export type ModelRun = { asked: ReadonlyArray<string>; active: ReadonlyArray<InferenceBackendInfo> };

// The models the pill names, as the security summary does: the chosen ones,
// less those the newest run was asked to use and that did not run in it (a
// model that failed is in the run's warnings instead). The built-in
// baseline needs no session and always runs.
export function active_models(usable: ReadonlyArray<ModelEntry>, run: ModelRun | null): ModelEntry[] {
  if (run === null) return [...usable];
  return usable.filter(
    (m) => m.id === BASELINE_MODEL_ID || !run.asked.includes(m.id) || run.active.some((b) => b.modelId === m.id),
  );
}

// `usable`: the models the pill names (active_models). `degraded`: every
// chosen model failed in the newest run.
export function model_pill_text(offlineModelEnabled: boolean, usable: ReadonlyArray<ModelEntry>, degraded = false): string {
  if (!offlineModelEnabled) return "离线模型：已关闭（仅词库+正则）";
  if (degraded && usable.length === 0) return "离线模型：推理已降级（仅词库+正则）";
  if (usable.length > 1) return `本地模型：已融合 ${usable.length} 个模型`;
  if (usable.length === 1) return `本地模型：${usable[0].name} (${usable[0].size})`;
  return "离线模型：未启用模型";
}

function backend_label(b: InferenceBackendInfo): string {
  return b.fellBackToCpu ? "已回退 CPU" : provider_label(b.activeProvider);
}

export function inference_badge(
  backends: ReadonlyArray<InferenceBackendInfo>,
  models: ReadonlyArray<ModelEntry>,
): { text: string; tooltip: string; fellBack: boolean } | null {
  if (backends.length === 0) return null;
  const labels: string[] = [];
  for (const b of backends) {
    const l = backend_label(b);
    if (!labels.includes(l)) labels.push(l);
  }
  const tooltip = backends
    .map((b) => {
      const name = models.find((m) => m.id === b.modelId)?.name ?? b.modelId;
      const state = b.fellBackToCpu ? `已回退 CPU（${b.fallbackReason || "GPU 加速不可用"}）` : provider_label(b.activeProvider);
      return `${name}：${state}`;
    })
    .join("\n");
  return { text: `ONNX · ${labels.join(" / ")}`, tooltip, fellBack: backends.some((b) => b.fellBackToCpu) };
}

// "{id}:{localPath}:{installedAt}" per usable model, joined by "|".
export function model_identity_key(usable: ReadonlyArray<ModelEntry>): string {
  return usable.map((m) => `${m.id}:${m.localPath ?? ""}:${m.installedAt ?? ""}`).join("|");
}
