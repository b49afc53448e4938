// How the active pack's lists combine with the default pack's for redaction.
import { DEFAULT_PROFILE_ID, DEFAULT_PROFILE_NAME } from "../vocabulary/vocabulary";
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
