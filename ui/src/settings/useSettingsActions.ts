// The handlers behind the preferences sheet, held by the page root: model
// choice, downloads, imports and uninstalls, the compute preference, the
// custom source, the plain switches, strict offline mode, the manual update
// check and the export folder. Each changes its state value first, then saves
// the changed keys through the settings save queue.
import { useMemo } from "preact/hooks";
import {
  cancel_model_download,
  check_for_update,
  download_model,
  get_export_dir_info,
  get_hardware_info,
  import_offline_model,
  list_models,
  open_export_dir,
  open_models_dir,
  pick_export_dir,
  rescan_models,
  uninstall_model,
} from "../bridge/bridge";
import { message_of } from "../shell/errors";
import { normalize_model_enablement } from "../shell/models";
import type { ShowToast } from "../shell/useToast";
import type { AppSettings, ModelEntry } from "../vocabulary/defaults";
import type { ExportDirInfo, ModelDownloadProgress, UpdateStatus } from "../vocabulary/records";
import {
  BASELINE_MODEL_ID,
  change_select_mode,
  chosen_model_ids,
  is_running,
  normalize_custom_source,
  toggle_model,
  update_check_toast,
} from "./settings_logic";
import { isolate } from "../shell/bidi";

type ProgressMap = Record<string, ModelDownloadProgress>;
type Setter<T> = (next: T | ((prev: T) => T)) => void;

export interface SettingsActionDeps {
  mirror: { current: AppSettings };
  tail: { current: Promise<void> };
  save_settings_patch: (patch: Partial<AppSettings>) => Promise<void>;
  update_settings: (patch: Partial<AppSettings>) => Promise<void>;
  latestModels: { readonly current: ModelEntry[] };
  setModels: Setter<ModelEntry[]>;
  latestProgress: { readonly current: ProgressMap };
  setDownloadProgressMap: Setter<ProgressMap>;
  setHardwareInfo: (info: unknown) => void;
  setUpdateStatus: (status: UpdateStatus) => void;
  announceUpdate: (version: string) => void;
  withdrawBannerDismissal: () => void;
  latestExportDirInfo: { readonly current: ExportDirInfo };
  setExportDirInfo: (info: ExportDirInfo) => void;
  show_toast: ShowToast;
}

const without = (map: ProgressMap, id: string): ProgressMap => {
  if (!(id in map)) return map;
  const { [id]: _gone, ...rest } = map;
  return rest;
};

export function useSettingsActions(d: SettingsActionDeps) {
  return useMemo(() => {
    const toast_error = (e: unknown) => d.show_toast(message_of(e));
    const normalized = (list: ModelEntry[], ids = d.mirror.current.enabledModelIds) =>
      normalize_model_enablement(list, ids, d.mirror.current.modelSelectMode);
    const refresh_export_dir = async (patch: Partial<AppSettings>, toast: (dir: string) => string) => {
      await d.update_settings(patch);
      const info = (await get_export_dir_info()) as ExportDirInfo;
      d.setExportDirInfo(info);
      d.show_toast(toast(info.effectiveDir));
    };

    return {
      // ---- models -------------------------------------------------------------
      onToggleOfflineModel: (on: boolean) => void d.update_settings({ offlineModelEnabled: on }),

      onChangeModelSelectMode: (mode: "single" | "multi") => {
        const r = change_select_mode(d.latestModels.current, mode, d.mirror.current.enabledModelIds);
        d.setModels(r.models);
        void d.update_settings({ modelSelectMode: mode, enabledModelIds: r.enabledModelIds });
      },

      onToggleModelEnabled: (id: string) => {
        const next = toggle_model(d.latestModels.current, id, d.mirror.current.modelSelectMode);
        if (!next) return;
        d.setModels(next);
        void d.save_settings_patch({ enabledModelIds: chosen_model_ids(next) });
      },

      onChangeComputePreference: (preference: "auto" | "cpu_only") => {
        void d.update_settings({ computePreference: preference });
        get_hardware_info(preference).then(d.setHardwareInfo, () => {});
        d.show_toast(
          preference === "auto" ? "已切换为自动加速（优先 GPU，不可用时回退 CPU）" : "已切换为仅 CPU 推理模式",
        );
      },

      onRescanModels: async () => {
        await d.tail.current;
        try {
          const list = (await rescan_models()) as ModelEntry[];
          if (list.length > 0) d.setModels(normalized(list));
          d.show_toast("已刷新本地离线模型目录");
        } catch (e) {
          toast_error(e);
        }
      },

      onSaveCustomModelSource: (value: string | null) => {
        const url = normalize_custom_source(value);
        void d.update_settings({ customModelSourceUrl: url });
        d.show_toast(url === null ? "已重置为默认下载源" : "已保存自定义模型下载源");
      },

      onDownloadModel: async (id: string) => {
        const previous = d.latestProgress.current[id];
        d.setDownloadProgressMap((map) => without(map, id));
        await d.tail.current;
        try {
          await download_model(id);
        } catch (e) {
          const m = message_of(e);
          if (m.includes("已取消")) return;
          d.setDownloadProgressMap((map) =>
            map[id]?.stage === "error"
              ? map
              : {
                  ...map,
                  [id]: {
                    modelId: id,
                    downloadedBytes: previous?.downloadedBytes ?? 0,
                    totalBytes: previous?.totalBytes ?? null,
                    speedBytesPerSec: 0,
                    stage: "error",
                    error: m,
                  },
                },
          );
          d.show_toast(`模型下载失败：${m}`);
        }
      },

      onCancelModelDownload: (id: string) => {
        cancel_model_download(id).catch(toast_error);
      },

      onInstallModelOffline: async (id: string) => {
        const wasInstalled = !!d.latestModels.current.find((m) => m.id === id)?.installed;
        try {
          const path = await import_offline_model(id);
          if (path === null) return;
          const list = (await list_models()) as ModelEntry[];
          if (list.length > 0) d.setModels(normalized(list));
          d.show_toast(wasInstalled ? "已重新导入并替换模型包" : "安装完成，可按需勾选启用");
        } catch (e) {
          toast_error(e);
        }
      },

      onUninstallModel: async (id: string) => {
        if (id === BASELINE_MODEL_ID) return;
        try {
          await uninstall_model(id);
          d.setDownloadProgressMap((map) => without(map, id));
          const list = (await list_models()) as ModelEntry[];
          const ids = d.mirror.current.enabledModelIds.filter((x) => x !== id);
          if (list.length > 0) d.setModels(normalized(list, ids));
          void d.save_settings_patch({ enabledModelIds: ids });
          d.show_toast("已卸载本地模型");
        } catch (e) {
          toast_error(e);
        }
      },

      onOpenModelsDir: () => {
        open_models_dir().then((path) => d.show_toast(`已打开模型目录：${isolate(path)}`), toast_error);
      },

      // ---- rules ----------------------------------------------------------------
      onChangePlaceholderStyle: (style: "hex" | "lenticular") =>
        void d.update_settings({ rules: { ...d.mirror.current.rules, placeholderStyle: style } }),
      onToggleAutoAddModelTerms: (on: boolean) => void d.update_settings({ autoAddModelTerms: on }),
      onToggleAppendGuard: (on: boolean) => void d.update_settings({ appendGuardPrompt: on }),
      onToggleGlobalShortcut: (on: boolean) => {
        void d.update_settings({ globalShortcutEnabled: on });
        d.show_toast(on ? "已开启全局快捷键唤起剪贴板速脱" : "已关闭全局快捷键");
      },

      // ---- security, updates and data ---------------------------------------------
      onToggleStrictOffline: (on: boolean) => {
        void d.update_settings({ strictOfflineMode: on });
        if (on) {
          const running = Object.values(d.latestProgress.current)
            .filter((p) => is_running(p))
            .map((p) => p.modelId);
          d.setDownloadProgressMap({});
          for (const id of running) cancel_model_download(id).catch(() => {});
        }
        d.show_toast(on ? "已开启严格纯离线模式" : "已关闭严格纯离线模式");
      },

      onToggleAutoCheckUpdates: (on: boolean) => {
        void d.update_settings({ autoCheckUpdates: on });
        d.show_toast(on ? "已开启启动时自动检测更新" : "已关闭启动时自动检测更新");
      },

      onCheckForUpdate: async () => {
        await d.tail.current;
        if (d.mirror.current.strictOfflineMode) {
          d.setUpdateStatus({ kind: "blocked_by_offline_mode" });
          d.show_toast("当前已开启严格纯离线模式，已禁用更新检查");
          return;
        }
        d.withdrawBannerDismissal();
        try {
          const status = (await check_for_update(true)) as UpdateStatus;
          d.setUpdateStatus(status);
          if (status.kind === "ready_to_install" && status.version) d.announceUpdate(status.version);
          const toast = update_check_toast(status);
          if (toast !== null) d.show_toast(toast);
        } catch (e) {
          const m = message_of(e);
          d.setUpdateStatus({ kind: "error", message: m });
          d.show_toast(`检查更新失败：${m}`);
        }
      },

      onChangeThemeMode: (mode: "system" | "light" | "dark") => void d.update_settings({ themeMode: mode }),
      onToggleAutoOpenFolder: (on: boolean) => void d.update_settings({ autoOpenFolder: on }),

      onOpenExportDir: () => {
        open_export_dir().then((path) => d.show_toast(`已打开导出目录：${isolate(path)}`), toast_error);
      },

      onChangeExportDir: async () => {
        try {
          const picked = await pick_export_dir(d.latestExportDirInfo.current.effectiveDir);
          if (picked === null) return;
          await refresh_export_dir({ customExportDir: picked }, (dir) => `已更新默认导出目录：${dir}`);
        } catch (e) {
          toast_error(e);
        }
      },

      onResetExportDir: async () => {
        try {
          await refresh_export_dir({ customExportDir: null }, (dir) => `已恢复默认导出目录：${dir}`);
        } catch (e) {
          toast_error(e);
        }
      },
    };
  }, []);
}

export type SettingsActions = ReturnType<typeof useSettingsActions>;
