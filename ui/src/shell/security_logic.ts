// What the security panel derives from the security status for display.
import type { LayerStats } from "../vocabulary/records";

export interface LayerShares {
  total: number;
  dict: number;
  regex: number;
  model: number;
}

// Whole per cent of the three detection layers; the model layer takes the
// rest so the three add up to 100. The low-confidence count takes no part.
export function layer_shares(c: LayerStats): LayerShares {
  const total = c.dictCount + c.regexCount + c.modelCount;
  if (total <= 0) return { total: 0, dict: 0, regex: 0, model: 0 };
  const dict = Math.round((c.dictCount / total) * 100);
  const regex = Math.round((c.regexCount / total) * 100);
  return { total, dict, regex, model: Math.max(0, 100 - dict - regex) };
}

export type Layer = "dict" | "regex" | "model";

export interface LayerSegment {
  layer: Layer;
  count: number;
  // The segment's part of the track left after the gaps, 0..1; the parts add up to 1.
  fraction: number;
}

export const MIN_SEGMENT_SHARE = 4;

// The layer bar's segments in the order dictionary, pattern, model: only the
// layers that found something, each at least 4 % wide, shrunk together so
// that with the 1 px gaps between them they fill the track exactly.
export function layer_segments(c: LayerStats): LayerSegment[] {
  const shares = layer_shares(c);
  if (shares.total === 0) return [];
  const present = (
    [
      ["dict", c.dictCount, shares.dict],
      ["regex", c.regexCount, shares.regex],
      ["model", c.modelCount, shares.model],
    ] as [Layer, number, number][]
  ).filter(([, count]) => count > 0);
  const widths = present.map(([, , share]) => Math.max(share, MIN_SEGMENT_SHARE));
  const sum = widths.reduce((a, b) => a + b, 0);
  return present.map(([layer, count], i) => ({ layer, count, fraction: widths[i] / sum }));
}

export const NO_MODEL_NAME = "未启用模型";

export function engine_label(activeModelName: string, activeBackend: string): string {
  if (activeModelName === "" || activeModelName === NO_MODEL_NAME) return "未启用模型（仅词库 + 正则）";
  return `${activeModelName} · ${activeBackend === "" ? "CPU" : activeBackend}`;
}

// hour:minute:second of a stored UTC stamp, as stored (no conversion to local time).
export function request_time(timestamp: string): string {
  if (timestamp === "") return "";
  const t = timestamp.indexOf("T");
  return t < 0 ? timestamp : timestamp.slice(t + 1, t + 9);
}
