// The backend's records as the page reads them. Optional fields are the ones
// the backend may leave out; the page treats an absent list as empty.
import type { EntityCategory, MatchSource } from "./vocabulary";

export interface MappingEntry {
  token: string;
  orig: string;
  category: EntityCategory;
  source: MatchSource;
  confidence?: number | null;
}

export type RedactSegment =
  | { kind: "plain"; text: string }
  | {
      kind: "token";
      token: string;
      orig: string;
      category: EntityCategory;
      source: MatchSource;
      confidence?: number | null;
    };

export interface DiscoveredTerm {
  text: string;
  category: EntityCategory;
}

export interface LayerStats {
  dictCount: number;
  regexCount: number;
  modelCount: number;
  lowConfidenceCount: number;
}

export interface InferenceBackendInfo {
  modelId: string;
  activeProvider: string;
  fellBackToCpu: boolean;
  fallbackReason?: string | null;
}

export interface DocRedactionResult {
  docId: string;
  redactedText: string;
  segments: RedactSegment[];
  mappings: MappingEntry[];
  secretHits?: string[];
  discoveredTerms?: DiscoveredTerm[];
  layerStats?: LayerStats | null;
}

export interface RedactBatchResult {
  results: DocRedactionResult[];
  globalMappings: MappingEntry[];
  discoveredTerms?: DiscoveredTerm[];
  activeInferenceBackends?: InferenceBackendInfo[];
  modelWarnings?: string[];
}

export type RestoreSegment =
  | { kind: "plain"; text: string }
  | { kind: "restored"; token: string; orig: string }
  | { kind: "fuzzy"; raw: string; expectedToken: string; orig: string };

export interface DocRestoreResult {
  docId: string;
  restoredText: string;
  segments: RestoreSegment[];
  exactCount: number;
  fuzzyCount: number;
}

export interface ProfileSummary {
  id: string;
  name: string;
  isDefault: boolean;
  dictCount: number;
  whitelistCount: number;
  updatedAt: string;
}

export interface RedactionProfile {
  version?: number;
  id: string;
  name: string;
  dictRaw: string;
  whitelist: string[];
  updatedAt: string;
}

export interface ExportDirInfo {
  defaultDir: string;
  effectiveDir: string;
  isCustom: boolean;
}

export interface OutboundRequestRecord {
  purpose: string;
  targetDomain: string;
  timestamp: string;
}

export interface SecurityStatus {
  outboundRequestCount: number;
  recentOutboundRequests: OutboundRequestRecord[];
  activeModelName: string;
  activeBackend: string;
  lastRedactDurationMs: number | null;
  lastLayerCounts: LayerStats;
}

export function empty_layer_stats(): LayerStats {
  return { dictCount: 0, regexCount: 0, modelCount: 0, lowConfidenceCount: 0 };
}

// The status before anything ran: no request, no model, no run.
export function empty_security_status(): SecurityStatus {
  return {
    outboundRequestCount: 0,
    recentOutboundRequests: [],
    activeModelName: "",
    activeBackend: "",
    lastRedactDurationMs: null,
    lastLayerCounts: empty_layer_stats(),
  };
}

export type UpdateStatus = { kind: string; version?: string } & Record<string, unknown>;

export interface ModelDownloadProgress {
  modelId: string;
  downloadedBytes: number;
  totalBytes: number | null;
  speedBytesPerSec: number;
  stage: string;
  error: string | null;
}

export interface ExportResult {
  outputDir: string;
  exportedPaths: string[];
}

export interface MetadataItem {
  kind: string;
  label: string;
  detail: string;
}

export interface DocumentMetadataReport {
  docPath: string;
  docName: string;
  items: MetadataItem[];
  totalCount: number;
}
