// The restore queue's documents, the demonstration built from the redaction
// queue, and the sums the gate bar shows.
import type { LoadOutcome } from "../bridge/bridge";
import { outcome_error } from "../shell/load_report";
import type { DocRedactionResult, DocRestoreResult, MappingEntry } from "../vocabulary/records";
import { placeholder_brackets } from "../vocabulary/vocabulary";
import type { RedactQueueDoc } from "../redact/queue_logic";
import { random36, unique_id } from "../shell/ids";

export interface RestoreQueueDoc {
  id: string;
  name: string;
  ext: string;
  sourcePath?: string;
  aiText: string;
  fuzzyConfirmed: boolean;
}

function escape_re(s: string): string {
  return s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

// The first marker of the style written with square brackets, as an AI might.
export function alter_first_marker(text: string, style: string): string {
  const [open, close] = placeholder_brackets(style);
  const re = new RegExp(`${escape_re(open)}([^${escape_re(close)}]+)${escape_re(close)}`);
  return text.replace(re, (_m, inner: string) => `[${inner}]`);
}

// "_AI润色" before the last extension.
export function demo_name(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot >= 0 ? `${name.slice(0, dot)}_AI润色${name.slice(dot)}` : name;
}

export function build_restore_demo(
  docs: ReadonlyArray<RedactQueueDoc>,
  results: Readonly<Record<string, DocRedactionResult>>,
  style: string,
): RestoreQueueDoc[] {
  return docs
    .filter((d) => d.selected)
    .map((d, i) => {
      const text = results[d.id]?.redactedText ?? d.content;
      return {
        id: `r_${d.id}`,
        name: demo_name(d.name),
        ext: d.ext,
        ...(d.sourcePath ? { sourcePath: d.sourcePath } : {}),
        aiText: i === 0 ? alter_first_marker(text, style) : text,
        fuzzyConfirmed: false,
      };
    });
}

export function restore_docs_from_outcomes(
  outcomes: LoadOutcome[],
  taken: ReadonlyArray<{ id: string }>,
): { docs: RestoreQueueDoc[]; errors: string[] } {
  const docs: RestoreQueueDoc[] = [];
  const errors: string[] = [];
  for (const o of outcomes) {
    if (!o.ok) {
      errors.push(outcome_error(o));
      continue;
    }
    const d = o.ok;
    docs.push({
      id: unique_id([...taken, ...docs], (ms) => `r_${ms}_${random36(4)}`),
      name: d.name,
      ext: d.ext.toLowerCase(),
      ...(d.path ? { sourcePath: d.path } : {}),
      aiText: d.content,
      fuzzyConfirmed: false,
    });
  }
  return { docs, errors };
}

export function restore_totals(results: Readonly<Record<string, DocRestoreResult>>): { exact: number; fuzzy: number } {
  let exact = 0;
  let fuzzy = 0;
  for (const r of Object.values(results)) {
    exact += r.exactCount;
    fuzzy += r.fuzzyCount;
  }
  return { exact, fuzzy };
}

// Whether two mapping tables hold the same entries in the same order. Every
// answer of the live redaction brings a new table, mostly the same as before.
export function same_mappings(a: ReadonlyArray<MappingEntry>, b: ReadonlyArray<MappingEntry>): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) {
    const x = a[i];
    const y = b[i];
    if (
      x.token !== y.token ||
      x.orig !== y.orig ||
      x.category !== y.category ||
      x.source !== y.source ||
      x.confidence !== y.confidence
    ) {
      return false;
    }
  }
  return true;
}
