// The quick clipboard sheet's derived values: the mappings a quick restore
// uses and the label of the global shortcut.
import { desktop_of } from "../shell/desktop";
import type { MappingEntry } from "../vocabulary/records";

// The session table in its order, a cached entry replacing the table's entry
// with the same token in place, then the cache's entries with new tokens.
export function quick_mappings(table: ReadonlyArray<MappingEntry>, cache: ReadonlyArray<MappingEntry>): MappingEntry[] {
  const cached = new Map(cache.map((m) => [m.token, m]));
  const out = table.map((m) => cached.get(m.token) ?? m);
  const inTable = new Set(table.map((m) => m.token));
  for (const m of cache) if (!inTable.has(m.token)) out.push(m);
  return out;
}

// The shortcut as the user's keyboard names it: "Option+" on a Mac only;
// every other system has an Alt key.
export function shortcut_label(shortcut: string, userAgent: string): string {
  return desktop_of(userAgent) === "mac" ? shortcut.replace("Alt+", "Option+") : shortcut;
}
