// The page's working copy of the active pack's word list and whitelist, the
// default pack's copy, the pack list, and the pack save queue through which
// every change reaches the backend (one save at a time, in request order;
// immediate for list edits, 300 ms after the last keystroke for free text).
import { useCallback, useEffect, useMemo, useRef, useState } from "preact/hooks";
import { list_profiles, save_profile } from "../bridge/bridge";
import { DEFAULT_WHITELIST, DEFAULT_WORD_LIST } from "../vocabulary/defaults";
import { DEFAULT_PROFILE_ID, DEFAULT_PROFILE_NAME } from "../vocabulary/vocabulary";
import type { ProfileSummary } from "../vocabulary/records";
import { message_of } from "../shell/errors";
import type { ShowToast } from "../shell/useToast";
import { useLatest } from "../shell/use_latest";
import {
  active_pack_summary,
  default_profile_summary,
  profiles_in_force,
  request_dict_raw,
  request_whitelist,
} from "./pack_logic";

export function useWordLists(show_toast: ShowToast) {
  const [dictRaw, setDictRaw] = useState(DEFAULT_WORD_LIST);
  const [whitelist, setWhitelist] = useState<string[]>([...DEFAULT_WHITELIST]);
  const [defaultDictRaw, setDefaultDictRaw] = useState(DEFAULT_WORD_LIST);
  const [defaultWhitelist, setDefaultWhitelist] = useState<string[]>([...DEFAULT_WHITELIST]);
  const [profiles, setProfiles] = useState<ProfileSummary[]>([default_profile_summary(DEFAULT_WHITELIST.length)]);
  const [activeProfileId, setActiveProfileId] = useState(DEFAULT_PROFILE_ID);
  // Texts taken in automatically from model discoveries, in the order added.
  const [autoDictTerms, setAutoDictTerms] = useState<string[]>([]);
  // Automatic terms the user cleaned away: never taken in automatically again
  // while the page lives.
  const cleanedAutoTerms = useRef<Set<string>>(new Set());

  const latestDict = useRef(dictRaw);
  const latestWhitelist = useRef(whitelist);
  const latestActiveId = useRef(activeProfileId);
  const latestProfiles = useLatest(profiles);
  const packTail = useRef<Promise<void>>(Promise.resolve());
  const debounce = useRef<ReturnType<typeof setTimeout> | null>(null);

  // Sets the active pack's lists, the latest copies with them.
  const apply_active_lists = useCallback((text: string, list: string[]) => {
    latestDict.current = text;
    latestWhitelist.current = list;
    setDictRaw(text);
    setWhitelist(list);
  }, []);

  const set_active_profile_id = useCallback((id: string) => {
    latestActiveId.current = id;
    setActiveProfileId(id);
  }, []);

  const refresh_pack_list = useCallback(async () => {
    const list = (await list_profiles()) as ProfileSummary[];
    if (list.length > 0) setProfiles(list);
  }, []);

  const save_active_pack = useCallback(
    (text: string, list: string[]): Promise<void> => {
      if (debounce.current) {
        clearTimeout(debounce.current);
        debounce.current = null;
      }
      apply_active_lists(text, list);
      const id = latestActiveId.current;
      if (id === DEFAULT_PROFILE_ID) {
        setDefaultDictRaw(text);
        setDefaultWhitelist(list);
      }
      const name =
        id === DEFAULT_PROFILE_ID ? DEFAULT_PROFILE_NAME : (latestProfiles.current.find((p) => p.id === id)?.name ?? id);
      const profile = { version: 1, id, name, dictRaw: text, whitelist: list, updatedAt: "" };
      const step = packTail.current.then(() =>
        save_profile(profile)
          .then(() => refresh_pack_list())
          .catch((e) => show_toast(`保存本机词库配置失败：${message_of(e)}`)),
      );
      packTail.current = step;
      return step;
    },
    [apply_active_lists, refresh_pack_list, show_toast, latestProfiles],
  );

  const schedule_pack_save = useCallback(
    (text: string, list: string[]) => {
      apply_active_lists(text, list);
      if (debounce.current) clearTimeout(debounce.current);
      debounce.current = setTimeout(() => {
        debounce.current = null;
        void save_active_pack(latestDict.current, latestWhitelist.current);
      }, 300);
    },
    [apply_active_lists, save_active_pack],
  );

  const set_word_list = useCallback(
    (text: string, debounced = false) => {
      if (debounced) schedule_pack_save(text, latestWhitelist.current);
      else void save_active_pack(text, latestWhitelist.current);
    },
    [schedule_pack_save, save_active_pack],
  );

  const set_whitelist = useCallback(
    (list: string[]) => {
      void save_active_pack(latestDict.current, list);
    },
    [save_active_pack],
  );

  useEffect(
    () => () => {
      if (debounce.current) clearTimeout(debounce.current);
    },
    [],
  );

  const requestDictRaw = useMemo(
    () => request_dict_raw(activeProfileId, dictRaw, defaultDictRaw),
    [activeProfileId, dictRaw, defaultDictRaw],
  );
  const requestWhitelist = useMemo(
    () => request_whitelist(activeProfileId, whitelist, defaultWhitelist),
    [activeProfileId, whitelist, defaultWhitelist],
  );
  // What the switcher and the pack sheet count: the lists in force.
  const shownProfiles = useMemo(
    () => profiles_in_force(profiles, activeProfileId, { dictRaw, whitelist, defaultDictRaw, defaultWhitelist }),
    [profiles, activeProfileId, dictRaw, whitelist, defaultDictRaw, defaultWhitelist],
  );
  const activePack = useMemo(() => active_pack_summary(shownProfiles, activeProfileId), [shownProfiles, activeProfileId]);

  return {
    dictRaw,
    whitelist,
    defaultDictRaw,
    defaultWhitelist,
    setDefaultDictRaw,
    setDefaultWhitelist,
    profiles: shownProfiles,
    setProfiles,
    activeProfileId,
    set_active_profile_id,
    autoDictTerms,
    setAutoDictTerms,
    cleanedAutoTerms,
    latestDict,
    latestWhitelist,
    latestActiveId,
    packTail,
    apply_active_lists,
    refresh_pack_list,
    save_active_pack,
    schedule_pack_save,
    set_word_list,
    set_whitelist,
    requestDictRaw,
    requestWhitelist,
    activePack,
  };
}

export type WordLists = ReturnType<typeof useWordLists>;
