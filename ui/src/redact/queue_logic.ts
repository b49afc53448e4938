// The redaction queue's documents and the pure rules around them.
import type { LoadOutcome } from "../bridge/bridge";
import { has_secrecy_mark } from "../vocabulary/vocabulary";
import { SAMPLE_DOCUMENTS } from "../vocabulary/defaults";
import { random36, unique_id } from "../shell/ids";
import { outcome_error } from "../shell/load_report";

export interface RedactQueueDoc {
  id: string;
  name: string;
  ext: string;
  sourcePath?: string;
  selected: boolean;
  content: string;
  warning?: string;
}

// Documents from the loader's outcomes, in load order, and the failures' texts.
export function docs_from_outcomes(
  outcomes: LoadOutcome[],
  taken: ReadonlyArray<{ id: string }>,
): { docs: RedactQueueDoc[]; errors: string[]; warnings: string[] } {
  const docs: RedactQueueDoc[] = [];
  const errors: string[] = [];
  const warnings: string[] = [];
  for (const o of outcomes) {
    if (!o.ok) {
      errors.push(outcome_error(o));
      continue;
    }
    const d = o.ok;
    const id = unique_id([...taken, ...docs], (ms) => `doc_${ms}_${random36(4)}`);
    const warning = typeof d.warning === "string" && d.warning !== "" ? d.warning : undefined;
    docs.push({
      id,
      name: d.name,
      ext: d.ext.toLowerCase(),
      ...(d.path ? { sourcePath: d.path } : {}),
      selected: !has_secrecy_mark(d.content),
      content: d.content,
      ...(warning ? { warning } : {}),
    });
    if (warning) warnings.push(warning);
  }
  return { docs, errors, warnings };
}

export function sample_docs(): RedactQueueDoc[] {
  return SAMPLE_DOCUMENTS.map((d) => ({ ...d }));
}

// A loaded Word or Excel file is exported by replacing text inside its XML, so
// its text cannot be edited in place.
export function is_read_only(doc: { sourcePath?: string; ext: string }): boolean {
  return !!doc.sourcePath && (doc.ext === "docx" || doc.ext === "xlsx");
}

export function plain_copy_name(name: string): string {
  const dot = name.lastIndexOf(".");
  return (dot >= 0 ? name.slice(0, dot) : name) + "_纯文本副本.txt";
}

// A loaded Word or Excel item as an editable plain-text copy: no source file,
// a "_纯文本副本.txt" name, exported as text.
export function as_plain_text_copy<T extends { name: string; ext: string; sourcePath?: string }>(d: T): T {
  const { sourcePath: _dropped, ...rest } = d;
  return { ...rest, name: plain_copy_name(d.name), ext: "txt" } as T;
}
export const PLAIN_COPY_TOAST = "已转为纯文本副本，现在可自由编辑（导出时将输出为 .txt 纯文本）";

// The active document after `removedId` left the queue.
export function next_active(docs: RedactQueueDoc[], activeId: string | null, removedId: string): string | null {
  if (activeId !== removedId) return activeId;
  return docs.find((d) => d.id !== removedId)?.id ?? null;
}
