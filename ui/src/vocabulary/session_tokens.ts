// How a session's mapping table is read, the same way as the backend's
// engine and restore read it:
//  - a token of ours is read by its category and its number, whatever its
//    brackets and leading zeros ("〔企01〕", "【企1】" and "〔企001〕" are one
//    token); any other token text is read as written;
//  - where the table names one token for several originals, the first entry
//    holds and the later ones are void;
//  - a new token never takes a number that an entry of its category holds;
//    new numbers go on after the highest held number up to
//    HIGHEST_COUNTED_NUMBER (larger ones stay with their originals but do not
//    move the numbering on).
import type { MappingEntry } from "./records";
import { PREFIX_CATEGORY, type EntityCategory } from "./vocabulary";

export const HIGHEST_COUNTED_NUMBER = 999_999;

export interface TokenNumber {
  category: EntityCategory;
  // The number's digits without leading zeros (1 to 19 of them): numbers
  // this long do not fit a JavaScript number.
  digits: string;
}

const TOKEN_FORM = /^[([【〔（](.)([0-9]+)[)\]】〕）]$/u;

// The category and number of a token of ours, or null for any other text
// (another form, a number of zero or one of more than 19 digits).
export function read_token(token: string): TokenNumber | null {
  const m = TOKEN_FORM.exec(token);
  if (!m) return null;
  const category = PREFIX_CATEGORY[m[1]];
  const digits = m[2].replace(/^0+/, "");
  if (!category || digits === "" || digits.length > 19) return null;
  return { category, digits };
}

// What a token is held by: its category and number when it is ours, else its text.
export function token_key(token: string): string {
  const read = read_token(token);
  return read ? `${read.category}:${read.digits}` : `=${token}`;
}

// Per entry: true when it holds, false when an earlier entry gives its token
// to another original.
export function entries_that_hold(table: ReadonlyArray<MappingEntry>): boolean[] {
  const owner = new Map<string, string>();
  return table.map((e) => {
    const key = token_key(e.token);
    const held = owner.get(key);
    if (held === undefined) owner.set(key, e.orig);
    return held === undefined || held === e.orig;
  });
}

// The original each token of the table names (by token_key).
export function token_meanings(table: ReadonlyArray<MappingEntry>): Map<string, string> {
  const owner = new Map<string, string>();
  for (const e of table) {
    const key = token_key(e.token);
    if (!owner.has(key)) owner.set(key, e.orig);
  }
  return owner;
}

// The table as token seeding reads it.
export interface SessionSeed {
  // Per original and category, the number of its first token there (digits).
  numbers: Map<string, Map<EntityCategory, string>>;
  // Per category, the highest held number up to HIGHEST_COUNTED_NUMBER.
  highest: Map<EntityCategory, number>;
  // token_key of every held token of ours.
  held: Set<string>;
}

export function read_session_seed(table: ReadonlyArray<MappingEntry>): SessionSeed {
  const seed: SessionSeed = { numbers: new Map(), highest: new Map(), held: new Set() };
  const holds = entries_that_hold(table);
  table.forEach((e, i) => {
    const read = holds[i] ? read_token(e.token) : null;
    if (!read) return;
    const { category, digits } = read;
    seed.held.add(`${category}:${digits}`);
    if (digits.length <= 6 && Number(digits) <= HIGHEST_COUNTED_NUMBER) {
      seed.highest.set(category, Math.max(seed.highest.get(category) ?? 0, Number(digits)));
    }
    let of = seed.numbers.get(e.orig);
    if (!of) seed.numbers.set(e.orig, (of = new Map()));
    if (!of.has(category)) of.set(category, digits);
  });
  return seed;
}

// The number a new token of `category` takes after `last` (the previous new
// one, or the highest counted one): the next that the table does not hold.
export function next_free_number(seed: SessionSeed, category: EntityCategory, last: number): number {
  let n = last + 1;
  while (seed.held.has(`${category}:${n}`)) n++;
  return n;
}
