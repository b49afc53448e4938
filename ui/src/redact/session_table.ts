// The session mapping table: every token the session has given out, with the
// original it names. A token keeps its meaning for the whole session, so the
// table only grows; each redaction request carries it, and the backend keeps
// the originals it names on their tokens and numbers new ones after them.

import type { MappingEntry } from "../vocabulary/records";

export interface MergedTable {
  table: MappingEntry[];
  // An entry of `added` gives a token of the table to another original: the
  // answer was made against another table and must not be used.
  conflict: boolean;
}

// `table` with the entries of `added` whose tokens it does not hold yet,
// appended in their order. Nothing of `table` changes; when nothing is new,
// `table` itself comes back.
export function merge_session_mappings(
  table: ReadonlyArray<MappingEntry>,
  added: ReadonlyArray<MappingEntry>,
): MergedTable {
  const known = new Map<string, MappingEntry>();
  for (const e of table) if (!known.has(e.token)) known.set(e.token, e);
  const fresh: MappingEntry[] = [];
  let conflict = false;
  for (const e of added) {
    const held = known.get(e.token);
    if (held) {
      if (held.orig !== e.orig) conflict = true;
      continue;
    }
    known.set(e.token, e);
    fresh.push(e);
  }
  if (conflict) return { table: table as MappingEntry[], conflict };
  return { table: fresh.length === 0 ? (table as MappingEntry[]) : [...table, ...fresh], conflict };
}

// The table for rewriting the queue's Office files, where each original is
// written as the first entry that names it: the newest answer's entries
// first, so a file gets the tokens its preview shows even where an original
// also holds an older token (another bracket style, another category).
export function mappings_for_export(
  table: ReadonlyArray<MappingEntry>,
  newest: ReadonlyArray<MappingEntry>,
): MappingEntry[] {
  const first = new Set(newest.map((e) => e.token));
  return [...newest, ...table.filter((e) => !first.has(e.token))];
}
