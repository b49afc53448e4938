// The rules of the word-list editor's list mode: which groups are shown,
// what each category counts, and how the add row, the batch box and the
// clean-up of automatically added terms change the word-list text.
import { PRIMARY_CATEGORIES, type DictGroup, type EntityCategory } from "../vocabulary/vocabulary";

export const EDITOR_CATEGORIES: ReadonlyArray<{ value: EntityCategory; label: string }> = PRIMARY_CATEGORIES.map(
  (c) => ({ value: c.key, label: c.editorLabel }),
);

export type CategoryFilter = "all" | EntityCategory;

// A group as the list shows it, with its index in the full parsed list.
export interface IndexedGroup extends DictGroup {
  index: number;
}

export function shown_groups(groups: ReadonlyArray<DictGroup>, filter: CategoryFilter, search: string): IndexedGroup[] {
  const needle = search.trim().toLowerCase();
  return groups
    .map((g, index) => ({ ...g, index }))
    .filter((g) => filter === "all" || g.category === filter)
    .filter((g) => needle === "" || [g.primary, ...g.aliases].some((t) => t.toLowerCase().includes(needle)));
}

export function category_counts(groups: ReadonlyArray<DictGroup>): Record<CategoryFilter, number> {
  const counts = { all: groups.length } as Record<CategoryFilter, number>;
  for (const c of EDITOR_CATEGORIES) counts[c.value] = groups.filter((g) => g.category === c.value).length;
  return counts;
}

// The add row's aliases: split at "," "，" "|" "、"; blanks and the full name dropped.
export function split_aliases(text: string, primary: string): string[] {
  return text
    .split(/[,，|、]/)
    .map((a) => a.trim())
    .filter((a) => a !== "" && a !== primary);
}

// One group per non-blank line; cells split at runs of tab, "," "，" and "|".
export function batch_groups(text: string, category: EntityCategory): DictGroup[] {
  return text
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter((l) => l !== "")
    .map((line) => {
      const cells = line
        .split(/[\t,，|]+/)
        .map((c) => c.trim())
        .filter((c) => c !== "");
      return { primary: cells[0], aliases: cells.slice(1), category, autoAdded: false };
    })
    .filter((g) => g.primary !== undefined);
}

// Drops every line whose first term is one of `terms`; other lines stay as typed.
export function remove_auto_lines(text: string, terms: ReadonlySet<string>): string {
  return text
    .split("\n")
    .filter((line) => {
      const trimmed = line.trim();
      if (trimmed === "" || trimmed.startsWith("#")) return true;
      const arrow = trimmed.indexOf("=>");
      const first = (arrow >= 0 ? trimmed.slice(0, arrow) : trimmed).split("|")[0].trim();
      return !terms.has(first);
    })
    .join("\n");
}
