// The session mapping table: every token the session has given out, with the
// original it names. A token keeps its meaning for the whole session, so the
// table only grows; each redaction request carries it, and the backend keeps
// the originals it names on their tokens and numbers new ones after them.

import type { MappingEntry } from "../vocabulary/records";
import { entries_that_hold, token_key, token_meanings } from "../vocabulary/session_tokens";

export interface MergedTable {
  table: MappingEntry[];
  // An entry of `added` gives a token of the table to another original: the
  // answer was made against another table and must not be used.
  conflict: boolean;
}

// What merging into `table` reads of it, kept per table: the table is never
// changed in place (a grown one is a new array), and an answer that brings
// nothing new leaves it as it is, so a long session's table is read once and
// not again for every keystroke's answer.
interface TableIndex {
  // The original each token names, by token_key.
  meanings: Map<string, string>;
  // The token texts of the entries that hold, with their originals.
  held: Map<string, string>;
}
const indexes = new WeakMap<ReadonlyArray<MappingEntry>, TableIndex>();
// The table indexed last: a table that grew from it (its entries first, the
// same objects) takes its index over and adds only the entries it added.
let lastIndexed: WeakRef<ReadonlyArray<MappingEntry>> | null = null;

function extends_table(table: ReadonlyArray<MappingEntry>, from: ReadonlyArray<MappingEntry>): boolean {
  if (from.length > table.length) return false;
  for (let i = 0; i < from.length; i++) if (table[i] !== from[i]) return false;
  return true;
}

function index_of(table: ReadonlyArray<MappingEntry>): TableIndex {
  let index = indexes.get(table);
  if (index !== undefined) return index;
  const last = lastIndexed?.deref();
  const base = last !== undefined ? indexes.get(last) : undefined;
  if (last !== undefined && base !== undefined && extends_table(table, last)) {
    // Taken over, not copied: the old table is indexed afresh if it comes back.
    indexes.delete(last);
    index = base;
    for (let i = last.length; i < table.length; i++) {
      const e = table[i]!;
      const key = token_key(e.token);
      const owner = index.meanings.get(key);
      if (owner === undefined) index.meanings.set(key, e.orig);
      if ((owner === undefined || owner === e.orig) && !index.held.has(e.token)) index.held.set(e.token, e.orig);
    }
  } else {
    const holds = entries_that_hold(table);
    const held = new Map<string, string>();
    table.forEach((e, i) => {
      if (holds[i] && !held.has(e.token)) held.set(e.token, e.orig);
    });
    index = { meanings: token_meanings(table), held };
  }
  indexes.set(table, index);
  lastIndexed = new WeakRef(table);
  return index;
}

// `table` with the entries of `added` whose token texts no holding entry of
// it has yet, appended in their order. Tokens are read as the backend reads
// them (vocabulary/session_tokens): an entry that gives a token of the table
// (whatever its brackets and leading zeros) to another original is a
// conflict. Nothing of `table` changes; when nothing is new, `table` itself
// comes back.
export function merge_session_mappings(
  table: ReadonlyArray<MappingEntry>,
  added: ReadonlyArray<MappingEntry>,
): MergedTable {
  const { meanings, held } = index_of(table);
  // What the entries of `added` taken so far give, over the table's.
  const meant = new Map<string, string>();
  const taken = new Set<string>();
  const fresh: MappingEntry[] = [];
  let conflict = false;
  for (const e of added) {
    // Already in the table as it stands (most of an answer).
    if (held.get(e.token) === e.orig) continue;
    const key = token_key(e.token);
    const before = meant.has(key) ? meant.get(key) : meanings.get(key);
    if (before !== undefined && before !== e.orig) {
      conflict = true;
      continue;
    }
    meant.set(key, e.orig);
    if (held.has(e.token) || taken.has(e.token)) continue;
    taken.add(e.token);
    fresh.push(e);
  }
  if (conflict) return { table: table as MappingEntry[], conflict };
  return { table: fresh.length === 0 ? (table as MappingEntry[]) : [...table, ...fresh], conflict };
}

// How many tokens of the session's `table` the key `imported` gives another
// original: text copied out earlier would restore by the key.
export function tokens_changing_meaning(
  table: ReadonlyArray<MappingEntry>,
  imported: ReadonlyArray<MappingEntry>,
): number {
  const after = token_meanings(imported);
  let n = 0;
  for (const [key, orig] of token_meanings(table)) {
    const next = after.get(key);
    if (next !== undefined && next !== orig) n++;
  }
  return n;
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
