// The page root's operations behind the word-list view and the pack sheet:
// department file import and export, the reset to the sample, the clean-up of
// automatically added terms, whitelist edits, and switching, creating,
// renaming, deleting, exporting and importing packs. Switch, create and
// export first let the pack save queue drain.
import { useMemo } from "preact/hooks";
import {
  create_profile,
  delete_profile,
  export_department_toml,
  export_profile_json,
  import_department_toml,
  import_profile_json,
  rename_profile,
  switch_profile,
} from "../bridge/bridge";
import { message_of, one_line_error } from "../shell/errors";
import type { ShowToast } from "../shell/useToast";
import { useSingleFlight } from "../shell/useSingleFlight";
import { DEFAULT_WHITELIST, DEFAULT_WORD_LIST } from "../vocabulary/defaults";
import type { RedactionProfile } from "../vocabulary/records";
import { DEFAULT_PROFILE_ID, merge_department_config, type DepartmentImportLike } from "../vocabulary/vocabulary";
import { remove_auto_lines } from "./editor_logic";
import type { WordLists } from "./useWordLists";
import { isolate } from "../shell/bidi";

export interface PackActionInputs {
  wordLists: WordLists;
  show_toast: ShowToast;
  autoOpenFolder: () => boolean;
  // Called whenever another pack becomes active (the token inspector closes).
  onPackChanged: () => void;
}

export function department_toast(r: { addedGroups: number; addedAliases: number; addedWhitelist: number }): string {
  const parts: string[] = [];
  if (r.addedGroups > 0) parts.push(`新增 ${r.addedGroups} 条词库`);
  if (r.addedAliases > 0) parts.push(`合并 ${r.addedAliases} 个简称`);
  if (r.addedWhitelist > 0) parts.push(`新增 ${r.addedWhitelist} 条白名单`);
  return parts.length === 0 ? "配置中的词条与白名单均已存在" : `已导入处室配置：${parts.join("，")}`;
}

export function usePackActions(i: PackActionInputs) {
  // The department file's import and export, one at a time: a second click
  // while a dialog or a write is open is ignored.
  const { run } = useSingleFlight();
  return useMemo(() => {
    const w = i.wordLists;
    const drained = () => w.packTail.current.catch(() => {});
    // Makes `pack` the active one, with its lists as the working copy.
    const activate = (pack: RedactionProfile) => {
      w.set_active_profile_id(pack.id);
      w.apply_active_lists(pack.dictRaw, pack.whitelist);
      if (pack.id === DEFAULT_PROFILE_ID) {
        w.setDefaultDictRaw(pack.dictRaw);
        w.setDefaultWhitelist(pack.whitelist);
      }
      i.onPackChanged();
      void w.refresh_pack_list().catch(() => {});
    };

    return {
      add_whitelist(text: string) {
        if (!w.latestWhitelist.current.includes(text)) w.set_whitelist([...w.latestWhitelist.current, text]);
      },
      remove_whitelist(text: string) {
        w.set_whitelist(w.latestWhitelist.current.filter((x) => x !== text));
      },
      clear_auto_terms() {
        const set = new Set(w.autoDictTerms);
        for (const t of set) w.cleanedAutoTerms.current.add(t);
        w.setAutoDictTerms([]);
        w.set_word_list(remove_auto_lines(w.latestDict.current, set));
        i.show_toast("已清理全部模型自动词条");
      },
      reset_default() {
        w.setAutoDictTerms([]);
        void w.save_active_pack(DEFAULT_WORD_LIST, [...DEFAULT_WHITELIST]);
        i.show_toast("已恢复默认示例词库与白名单");
      },
      import_toml: () => run(async () => {
        let imported: DepartmentImportLike | null;
        try {
          imported = (await import_department_toml()) as DepartmentImportLike | null;
        } catch (e) {
          i.show_toast(`导入配置失败：${one_line_error(message_of(e))}`);
          return;
        }
        if (imported === null) return;
        const merged = merge_department_config(w.latestDict.current, w.latestWhitelist.current, w.autoDictTerms, imported);
        await w.save_active_pack(merged.dictRaw, merged.whitelist);
        i.show_toast(department_toast(merged));
      }),
      // The word-list view's "导出配置", or the settings' "导出配置包 (.toml)":
      // the same file under a name and toast of their own.
      export_toml: (from: "wordlists" | "settings" = "wordlists") => run(async () => {
        const settings = from === "settings";
        try {
          const path = await export_department_toml({
            whitelist: w.whitelist,
            dictRaw: w.dictRaw,
            autoDictTerms: [...w.autoDictTerms],
            filename: settings ? "岑昕文档脱敏专家_处室配置.toml" : "处室共享词库.toml",
            autoOpenFolder: i.autoOpenFolder(),
          });
          i.show_toast(settings ? `已导出配置包：${isolate(path)}` : `已导出处室共享配置：${isolate(path)}`);
        } catch (e) {
          i.show_toast(message_of(e));
        }
      }),
      async switch_pack(id: string) {
        await drained();
        try {
          const pack = (await switch_profile(id)) as RedactionProfile;
          activate(pack);
          i.show_toast(
            pack.id === DEFAULT_PROFILE_ID
              ? "已切换至「通用」基础词库包"
              : `已切换至项目词库「${isolate(pack.name)}」（叠加「通用」基础词库）`,
          );
        } catch (e) {
          i.show_toast(`切换词库包失败：${message_of(e)}`);
        }
      },
      async create_pack(name: string) {
        await drained();
        const created = (await create_profile(name, "", [])) as RedactionProfile;
        const pack = (await switch_profile(created.id)) as RedactionProfile;
        activate(pack);
        i.show_toast(`已创建并切换至项目词库「${isolate(pack.name)}」`);
      },
      async rename_pack(id: string, name: string) {
        const renamed = (await rename_profile(id, name)) as RedactionProfile;
        await w.refresh_pack_list().catch(() => {});
        i.show_toast(`已将词库包重命名为「${isolate(renamed.name)}」`);
      },
      async delete_pack(id: string) {
        await delete_profile(id);
        const pack = (await switch_profile(DEFAULT_PROFILE_ID)) as RedactionProfile;
        if (pack.updatedAt !== "") activate(pack);
        else activate({ ...pack, dictRaw: w.defaultDictRaw, whitelist: w.defaultWhitelist });
        i.show_toast("已删除项目词库包并切回「通用」");
      },
      async export_pack(id: string) {
        await drained();
        const path = await export_profile_json(id, i.autoOpenFolder());
        i.show_toast(`已导出词库包：${isolate(path)}`);
      },
      async import_pack() {
        const imported = (await import_profile_json()) as RedactionProfile | null;
        if (imported === null) return;
        const pack = (await switch_profile(imported.id)) as RedactionProfile;
        activate(pack);
        i.show_toast(`已导入并切换至词库包「${isolate(pack.name)}」`);
      },
    };
  }, [i.wordLists, i.show_toast]);
}

export type PackActions = ReturnType<typeof usePackActions>;
