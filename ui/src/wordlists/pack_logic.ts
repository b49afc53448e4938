// How the active pack's lists combine with the default pack's for redaction.
import { DEFAULT_PROFILE_ID, DEFAULT_PROFILE_NAME, parse_dict_text } from "../vocabulary/vocabulary";
import type { ProfileSummary } from "../vocabulary/records";

// The active pack's text first, then the default pack's; blank ones dropped.
export function request_dict_raw(activeId: string, dictRaw: string, defaultDictRaw: string): string {
  if (activeId === DEFAULT_PROFILE_ID) return dictRaw;
  return [dictRaw.trim(), defaultDictRaw.trim()].filter((t) => t !== "").join("\n");
}

// The default pack's entries first, then the active pack's; exact repeats dropped.
export function request_whitelist(activeId: string, whitelist: string[], defaultWhitelist: string[]): string[] {
  if (activeId === DEFAULT_PROFILE_ID) return whitelist;
  const out: string[] = [];
  for (const w of [...defaultWhitelist, ...whitelist]) if (!out.includes(w)) out.push(w);
  return out;
}

export function default_profile_summary(whitelistCount: number): ProfileSummary {
  return {
    id: DEFAULT_PROFILE_ID,
    name: DEFAULT_PROFILE_NAME,
    isDefault: true,
    dictCount: 0,
    whitelistCount,
    updatedAt: "",
  };
}

export function active_pack_summary(profiles: ProfileSummary[], activeId: string): ProfileSummary {
  return profiles.find((p) => p.id === activeId) ?? profiles[0] ?? default_profile_summary(0);
}

// The pack list with the counts of what is in force: the active pack's from
// the page's working lists and the default pack's from its lists (a fresh
// install has no default pack file, and the stored summary counts nothing
// while the built-in lists apply).
export function profiles_in_force(
  profiles: ReadonlyArray<ProfileSummary>,
  activeId: string,
  lists: { dictRaw: string; whitelist: ReadonlyArray<string>; defaultDictRaw: string; defaultWhitelist: ReadonlyArray<string> },
): ProfileSummary[] {
  const counted = (dictRaw: string, whitelist: ReadonlyArray<string>) => ({
    dictCount: parse_dict_text(dictRaw).length,
    whitelistCount: whitelist.length,
  });
  return profiles.map((p) =>
    p.id === activeId
      ? { ...p, ...counted(lists.dictRaw, lists.whitelist) }
      : p.id === DEFAULT_PROFILE_ID
        ? { ...p, ...counted(lists.defaultDictRaw, lists.defaultWhitelist) }
        : p,
  );
}
