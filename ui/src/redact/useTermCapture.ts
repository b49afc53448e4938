// Turning what the preview shows into lasting decisions: a selected text into
// a word-list or session-only term, a token's text onto the whitelist or into
// the word list, and model discoveries into the word list.
import { useCallback } from "preact/hooks";
import type { AppSettings } from "../vocabulary/defaults";
import type { DiscoveredTerm, MappingEntry } from "../vocabulary/records";
import { add_term_to_dict_raw, type DictGroup } from "../vocabulary/vocabulary";
import type { ShowToast } from "../shell/useToast";
import { useLatest } from "../shell/use_latest";
import type { WordLists } from "../wordlists/useWordLists";
import { take_in_discovered } from "./term_capture";
import { isolate } from "../shell/bidi";

export interface TermCaptureInputs {
  wordLists: WordLists;
  settings: AppSettings;
  update_settings: (patch: Partial<AppSettings>) => Promise<void>;
  setSessionTerms: (f: (terms: DictGroup[]) => DictGroup[]) => void;
  setSelectedMapping: (m: MappingEntry | null) => void;
  discoveredTerms: DiscoveredTerm[];
  show_toast: ShowToast;
}

export function useTermCapture(inputs: TermCaptureInputs) {
  const latest = useLatest(inputs);

  // Word-list and session terms redact only while orgPerson is on.
  const ensure_org_person = useCallback((): boolean => {
    const { settings, update_settings } = latest.current;
    if (settings.rules.orgPerson) return false;
    void update_settings({ rules: { ...settings.rules, orgPerson: true } });
    return true;
  }, []);

  const onQuickAddSelectionTerm = useCallback((rawTerm: string, character: string) => {
    const term = rawTerm.trim();
    if (term === "") return;
    const { wordLists, show_toast, setSelectedMapping } = latest.current;
    const oldText = wordLists.latestDict.current;
    const oldWhitelist = wordLists.latestWhitelist.current;
    const { nextDictRaw, action } = add_term_to_dict_raw(oldText, term, character);
    const wasWhitelisted = oldWhitelist.includes(term);
    const nextWhitelist = wasWhitelisted ? oldWhitelist.filter((w) => w !== term) : oldWhitelist;
    void wordLists.save_active_pack(nextDictRaw, nextWhitelist);
    const switchedOn = ensure_org_person();
    setSelectedMapping(null);
    let message = wasWhitelisted
      ? `已将「${isolate(term)}」从白名单移出，按 [${character}] 加入必脱词库`
      : action === "updated"
        ? `已将「${isolate(term)}」分类更新为 [${character}]`
        : `已将「${isolate(term)}」按 [${character}] 加入必脱词库`;
    if (switchedOn) message += "（已自动开启「人名与单位」规则）";
    show_toast(message, {
      actionLabel: "撤销",
      durationMs: 5000,
      onAction: () => {
        const now = latest.current;
        void now.wordLists.save_active_pack(oldText, oldWhitelist);
        if (switchedOn) {
          void now.update_settings({ rules: { ...now.settings.rules, orgPerson: false } });
        }
        now.show_toast(`已撤销「${isolate(term)}」的划词入库`);
      },
    });
  }, []);

  const onQuickSessionRedactTerm = useCallback((rawTerm: string) => {
    const term = rawTerm.trim();
    if (term === "") return;
    const { wordLists, show_toast, setSessionTerms, setSelectedMapping } = latest.current;
    const wl = wordLists.latestWhitelist.current;
    if (wl.includes(term)) wordLists.set_whitelist(wl.filter((w) => w !== term));
    setSessionTerms((terms) =>
      terms.some((t) => t.primary === term)
        ? terms
        : [...terms, { primary: term, aliases: [], category: "term", autoAdded: false }],
    );
    ensure_org_person();
    setSelectedMapping(null);
    show_toast(`已仅在本次会话脱敏「${isolate(term)}」（未写入永久词库）`);
  }, []);

  const onAddToWhitelist = useCallback((text: string) => {
    const { wordLists, show_toast, setSessionTerms, setSelectedMapping } = latest.current;
    setSessionTerms((terms) => (terms.some((t) => t.primary === text) ? terms.filter((t) => t.primary !== text) : terms));
    const wl = wordLists.latestWhitelist.current;
    if (!wl.includes(text)) {
      wordLists.set_whitelist([...wl, text]);
      show_toast(`已将「${isolate(text)}」加入永不脱敏白名单`);
    }
    setSelectedMapping(null);
  }, []);

  const onSaveModelTermToDict = useCallback((text: string, character: string) => {
    const { wordLists, show_toast, setSelectedMapping } = latest.current;
    wordLists.set_word_list(add_term_to_dict_raw(wordLists.latestDict.current, text, character).nextDictRaw);
    setSelectedMapping(null);
    show_toast(`已将「${isolate(text)}」收入本单位必脱词库（${character}）`);
  }, []);

  const take_in = useCallback((terms: ReadonlyArray<DiscoveredTerm>) => {
    const { wordLists } = latest.current;
    wordLists.set_word_list(take_in_discovered(wordLists.latestDict.current, terms));
  }, []);

  const onAddAllDiscovered = useCallback(() => {
    const { discoveredTerms, show_toast } = latest.current;
    if (discoveredTerms.length === 0) return;
    take_in(discoveredTerms);
    show_toast(`已收纳 ${discoveredTerms.length} 个词到必脱词库`);
  }, [take_in]);

  const auto_intake = useCallback(
    (discovered: DiscoveredTerm[]) => {
      const { wordLists } = latest.current;
      // Terms the user cleaned away stay out of the automatic intake.
      const terms = discovered.filter((t) => !wordLists.cleanedAutoTerms.current.has(t.text));
      if (terms.length === 0) return;
      wordLists.setAutoDictTerms((set) => {
        const next = [...set];
        for (const t of terms) if (!next.includes(t.text)) next.push(t.text);
        return next;
      });
      take_in(terms);
    },
    [take_in],
  );

  return {
    onQuickAddSelectionTerm,
    onQuickSessionRedactTerm,
    onAddToWhitelist,
    onSaveModelTermToDict,
    onAddAllDiscovered,
    auto_intake,
    take_in,
  };
}
