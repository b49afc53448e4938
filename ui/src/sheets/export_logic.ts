// What the export sheet shows: output names, the skipped secret-marked
// documents and the line that sums up the hidden Office properties.
import type { DocRedactionResult, MappingEntry } from "../vocabulary/records";

export interface MetadataItem {
  kind: string;
  label: string;
  detail: string;
}

export interface DocumentMetadataReport {
  items?: MetadataItem[];
}

const OFFICE_EXTS = ["docx", "xlsx"];

export function is_office_ext(ext: string): boolean {
  return OFFICE_EXTS.includes(ext.toLowerCase());
}

// "年报.pdf" -> "年报_已脱敏.md"; the last extension only is replaced. A Word
// or Excel document without its source file has only its text, which the
// backend writes as a .txt file.
export function export_output_name(name: string, ext: string, hasSource = true): string {
  const dot = name.lastIndexOf(".");
  const stem = dot > 0 ? name.slice(0, dot) : name;
  const lower = ext.toLowerCase();
  const outExt = lower === "pdf" ? "md" : is_office_ext(lower) && !hasSource ? "txt" : ext;
  return `${stem}_已脱敏.${outExt}`;
}

export interface ExportItem {
  name: string;
  ext: string;
  sourcePath: string | null;
  redactedText: string;
  // The entries the document's current answer uses: what its preview shows,
  // and all its Office file has replaced.
  mappings: MappingEntry[];
}

export interface ExportPlan {
  // One per document whose redaction has answered for its current text.
  items: ExportItem[];
  // The names of the documents still waiting for that answer: none of them
  // may be written, since what they would hold is not yet known.
  pending: string[];
}

// Whether `d`'s result was made from the text it holds now.
export function has_answer(
  d: { id: string; content: string },
  results: Readonly<Record<string, DocRedactionResult | undefined>>,
  answeredText: Readonly<Record<string, string | undefined>>,
): boolean {
  return results[d.id] !== undefined && answeredText[d.id] === d.content;
}

// The items of a redacted export, one per answered document, and the
// documents that have no answer yet.
export function export_plan(
  docs: ReadonlyArray<{ id: string; name: string; ext: string; sourcePath?: string; content: string }>,
  results: Readonly<Record<string, DocRedactionResult | undefined>>,
  answeredText: Readonly<Record<string, string | undefined>>,
): ExportPlan {
  const items: ExportItem[] = [];
  const pending: string[] = [];
  for (const d of docs) {
    const result = results[d.id];
    if (result === undefined || !has_answer(d, results, answeredText)) {
      pending.push(d.name);
      continue;
    }
    items.push({
      name: d.name,
      ext: d.ext,
      sourcePath: d.sourcePath ?? null,
      redactedText: result.redactedText,
      mappings: result.mappings,
    });
  }
  return { items, pending };
}

// Unticked documents whose result carries secrecy marks.
export function skipped_secret_names(
  docs: ReadonlyArray<{ id: string; name: string; selected: boolean }>,
  results: Readonly<Record<string, DocRedactionResult | undefined>>,
): string[] {
  return docs.filter((d) => !d.selected && (results[d.id]?.secretHits?.length ?? 0) > 0).map((d) => d.name);
}

export function metadata_summary(reports: ReadonlyArray<DocumentMetadataReport>, scrub: boolean): string {
  const items = reports.flatMap((r) => r.items ?? []);
  if (items.length === 0) return "未检出作者/批注等隐形属性，导出时将自动保护文档结构。";
  const details: string[] = [];
  for (const it of items) if (!details.includes(it.detail)) details.push(it.detail);
  const shown = details.slice(0, 4);
  const more = items.length > shown.length ? " 等" : "";
  const action = scrub ? "自动清理/脱敏" : "已保留（未清理）";
  return `已发现 ${items.length} 项隐藏属性：${shown.join("、")}${more}，导出时${action}`;
}
