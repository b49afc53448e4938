// Asking only for the documents that changed. The live redaction keeps the
// answer of every document of the queue; once the queue's answers are all
// current, a keystroke or an added document is redacted alone (against the
// session's table, which already holds every original of the other
// documents, so they would keep their tokens anyway), and its answer takes
// the place of that document's in the whole.

import type { DiscoveredTerm, DocRedactionResult, MappingEntry, RedactBatchResult } from "../vocabulary/records";

export interface QueueDoc {
  id: string;
  content: string;
}

// What the accepted answers cover: the inputs key they were made under, and
// for each document the text it was made from and its result.
export interface CoveredAnswers {
  key: string;
  text: Readonly<Record<string, string>>;
  results: Readonly<Record<string, DocRedactionResult>>;
}

export const NOTHING_COVERED: CoveredAnswers = Object.freeze({ key: "", text: {}, results: {} });

// The documents of `docs` to ask for under `key`: only those whose text the
// covered answers were not made from, when some are covered (none when all
// are: a document removed or ticked needs no request); null (ask for the
// whole queue) when none is covered.
export function docs_to_ask<D extends QueueDoc>(docs: ReadonlyArray<D>, key: string, covered: CoveredAnswers): D[] | null {
  if (covered.key !== key) return null;
  const changed = docs.filter((d) => covered.text[d.id] !== d.content || covered.results[d.id] === undefined);
  return changed.length === docs.length ? null : changed;
}

// The queue's answers after `answer`, made for some of `docs` (the queue as
// asked, with the texts asked): results in queue order, each document's own
// where the answer has none; the discovered terms of all of them in queue
// order, each text once (as the backend lists a batch's); and the newest
// entries, the answer's first.
export function merge_doc_answer(
  covered: CoveredAnswers,
  docs: ReadonlyArray<QueueDoc>,
  key: string,
  answer: RedactBatchResult,
  newest: ReadonlyArray<MappingEntry>,
): { covered: CoveredAnswers; discovered: DiscoveredTerm[]; newest: MappingEntry[] } {
  const fresh: Record<string, DocRedactionResult> = {};
  for (const r of answer.results ?? []) fresh[r.docId] = r;
  const text: Record<string, string> = {};
  const results: Record<string, DocRedactionResult> = {};
  const discovered: DiscoveredTerm[] = [];
  const seen = new Set<string>();
  for (const d of docs) {
    const r = fresh[d.id] ?? (covered.text[d.id] === d.content ? covered.results[d.id] : undefined);
    if (r === undefined) continue;
    text[d.id] = d.content;
    results[d.id] = r;
    for (const t of r.discoveredTerms ?? []) {
      if (seen.has(t.text)) continue;
      seen.add(t.text);
      discovered.push(t);
    }
  }
  const added = answer.globalMappings ?? [];
  const given = new Set(added.map((e) => e.token));
  return {
    covered: { key, text, results },
    discovered,
    newest: [...added, ...newest.filter((e) => !given.has(e.token))],
  };
}
