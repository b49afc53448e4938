// The one root of the page. It owns every piece of session state (through the
// feature hooks beside each feature), lays out the window, hosts every sheet,
// runs the start-up, applies the theme, handles the keyboard shortcuts and
// routes the backend's events and the window's file drops. Views and sheets
// receive values and callbacks and keep only view state of their own.
//
// A sheet joins the page by rendering its component in the overlay list at
// the end, in the stacking order given there, behind its flag in `overlays`;
// what it reads and changes is already here (the settings and
// `save_settings_patch`, the word lists, the redaction and restore state with
// the session mapping table, the models, update and security state).
import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import {
  export_qmap,
  export_redacted,
  get_security_status,
  hold_subscription,
  import_qmap,
  inspect_documents_metadata,
  install_ready_update as install_update_command,
  list_models,
  load_files,
  pick_documents,
  read_clipboard_text,
  subscribe_download_progress,
  subscribe_drag_drop,
  subscribe_quick_action,
  subscribe_update_status,
} from "../bridge/bridge";
import { MODEL_CATALOGUE, PAGE_VERSION, type ModelEntry } from "../vocabulary/defaults";
import type {
  DiscoveredTerm,
  ExportDirInfo,
  ExportResult,
  MappingEntry,
  ModelDownloadProgress,
  SecurityStatus,
  UpdateStatus,
} from "../vocabulary/records";
import { empty_security_status } from "../vocabulary/records";
import { RedactWorkspace } from "../redact/RedactWorkspace";
import { useRedaction } from "../redact/useRedaction";
import { useTermCapture } from "../redact/useTermCapture";
import { DiscoveredTermsSheet } from "../sheets/DiscoveredTermsSheet";
import { ExportConfirmSheet } from "../sheets/ExportConfirmSheet";
import { export_plan, type DocumentMetadataReport } from "../sheets/export_logic";
import { KeyImportSheet } from "../sheets/KeyImportSheet";
import { PassphraseSheet } from "../sheets/PassphraseSheet";
import { tokens_changing_meaning } from "../redact/session_table";
import { QuickClipboardSheet } from "../sheets/QuickClipboardSheet";
import { shortcut_label } from "../sheets/quick_logic";
import { useQuickClipboard } from "../sheets/useQuickClipboard";
import { RestoreWorkspace } from "../restore/RestoreWorkspace";
import { SettingsSheet } from "../settings/SettingsSheet";
import type { HardwareInfo } from "../settings/settings_logic";
import { useSettingsActions } from "../settings/useSettingsActions";
import { useRestore } from "../restore/useRestore";
import { DictionaryView } from "../wordlists/DictionaryView";
import { ProfileModal } from "../wordlists/ProfileModal";
import { usePackActions } from "../wordlists/usePackActions";
import { useWordLists } from "../wordlists/useWordLists";
import { ContactSheet } from "./ContactSheet";
import { DisclaimerBar } from "./DisclaimerBar";
import { DisclaimerSheet } from "./DisclaimerSheet";
import { message_of } from "./errors";
import { modal_open } from "./modal_focus";
import { enabled_model_ids, normalize_model_enablement } from "./models";
import { TOUR_STEPS } from "./onboarding_logic";
import { OnboardingTour } from "./OnboardingTour";
import { SecurityWhiteboxPopover } from "./SecurityWhiteboxPopover";
import { StatusBar } from "./StatusBar";
import { apply_theme_mode } from "./theme";
import { TitleBar, type View } from "./TitleBar";
import { ToastView } from "./ToastView";
import { UpdateBanner } from "./UpdateBanner";
import { useOnboarding } from "./useOnboarding";
import { DISCLAIMER_VERSION, shortcuts_blocked, useOverlays, type QuickMode } from "./useOverlays";
import { build_settings_mirror, useSettings } from "./useSettings";
import { useStartup } from "./useStartup";
import { useToast } from "./useToast";
import { useLatest } from "./use_latest";
import { useSingleFlight } from "./useSingleFlight";
import { WalkthroughModal } from "./WalkthroughModal";
import { isolate } from "./bidi";

const INITIAL_EXPORT_DIR: ExportDirInfo = {
  defaultDir: "~/Documents/岑昕文档脱敏专家/导出",
  effectiveDir: "~/Documents/岑昕文档脱敏专家/导出",
  isCustom: false,
};

const INITIAL_SECURITY: SecurityStatus = empty_security_status();

export function AppRoot() {
  const { toast, show_toast, dismiss_toast } = useToast();
  const cfg = useSettings(show_toast);
  const { settings, update_settings, save_settings_patch } = cfg;
  const overlays = useOverlays();
  const wordLists = useWordLists(show_toast);

  const [activeView, setActiveView] = useState<View>("redact");
  const [models, setModels] = useState<ModelEntry[]>(() => MODEL_CATALOGUE.map((m) => ({ ...m })));
  const [downloadProgressMap, setDownloadProgressMap] = useState<Record<string, ModelDownloadProgress>>({});
  const [hardwareInfo, setHardwareInfo] = useState<unknown>(null);
  // A key read from its file that would give tokens of the session other
  // originals, waiting for the user's answer.
  const [keyToImport, setKeyToImport] = useState<{ list: MappingEntry[]; changed: number } | null>(null);
  const [exportDirInfo, setExportDirInfo] = useState<ExportDirInfo>(INITIAL_EXPORT_DIR);
  const [appVersion, setAppVersion] = useState(PAGE_VERSION);
  const [updateStatus, setUpdateStatus] = useState<UpdateStatus>({ kind: "idle" });
  const [updateDismissed, setUpdateDismissed] = useState(false);
  const announcedVersion = useRef<string | null>(null);
  const [installingUpdate, setInstallingUpdate] = useState(false);
  const [securityStatus, setSecurityStatus] = useState<SecurityStatus>(INITIAL_SECURITY);
  const [isDraggingFile, setIsDraggingFile] = useState(false);
  const [metadataSummaries, setMetadataSummaries] = useState<DocumentMetadataReport[]>([]);
  // The export sheet's key option and passphrase outlive its closing; the
  // passphrase is dropped once an export has used it and with the session.
  const [exportKeyOption, setExportKeyOption] = useState(true);
  const [exportPassphrase, setExportPassphrase] = useState("");
  const [discoveredTicks, setDiscoveredTicks] = useState<Record<string, boolean>>({});
  const metadataGeneration = useRef(0);

  // The automatic intake is served by term capture, which needs the redaction's state.
  const intake = useRef<(terms: DiscoveredTerm[]) => void>(() => {});
  const redaction = useRedaction({
    settings,
    models,
    requestDictRaw: wordLists.requestDictRaw,
    requestWhitelist: wordLists.requestWhitelist,
    autoDictTerms: wordLists.autoDictTerms,
    show_toast,
    setSecurityStatus,
    autoIntake: (terms) => intake.current(terms),
  });
  const capture = useTermCapture({
    wordLists,
    settings,
    update_settings,
    setSessionTerms: redaction.setSessionTerms,
    setSelectedMapping: redaction.setSelectedMapping,
    discoveredTerms: redaction.discoveredTerms,
    show_toast,
  });
  intake.current = capture.auto_intake;
  const restore = useRestore({
    mappings: redaction.mappings,
    settings,
    show_toast,
    latestDocs: redaction.latestDocs,
    latestResults: redaction.latestResults,
  });

  const packs = usePackActions({
    wordLists,
    show_toast,
    autoOpenFolder: () => cfg.mirror.current.autoOpenFolder,
    onPackChanged: () => redaction.setSelectedMapping(null),
  });

  const quick = useQuickClipboard({
    overlays,
    settings,
    requestBase: redaction.requestBase,
    sessionMappings: redaction.mappings,
    show_toast,
  });

  const latestView = useLatest(activeView);
  const latestProgress = useLatest(downloadProgressMap);
  const latestModels = useLatest(models);
  const latestExportDirInfo = useLatest(exportDirInfo);

  const settingsActions = useSettingsActions({
    mirror: cfg.mirror,
    tail: cfg.tail,
    save_settings_patch,
    update_settings,
    latestModels,
    setModels,
    latestProgress,
    setDownloadProgressMap,
    setHardwareInfo,
    setUpdateStatus,
    announceUpdate: (v) => {
      announcedVersion.current = v;
    },
    withdrawBannerDismissal: () => setUpdateDismissed(false),
    latestExportDirInfo,
    setExportDirInfo,
    show_toast,
  });

  // The settings mirror follows the page state.
  useEffect(() => {
    cfg.mirror.current = build_settings_mirror(settings, enabled_model_ids(models), wordLists.activeProfileId);
  }, [settings, models, wordLists.activeProfileId]);

  useStartup({
    setSettings: cfg.setSettings,
    setSettingsLoaded: cfg.setSettingsLoaded,
    mirror: cfg.mirror,
    setSecurityStatus,
    setModels,
    setHardwareInfo,
    setExportDirInfo,
    setAppVersion,
    setUpdateStatus,
    announceVersion: (v) => {
      announcedVersion.current = v;
    },
    loadSamples: redaction.load_samples,
    wordLists,
  });

  useEffect(() => apply_theme_mode(settings.themeMode), [settings.themeMode]);

  // ---- root operations ----------------------------------------------------------
  const open_quick_clipboard = useCallback((mode: QuickMode) => {
    overlays.setQuickMode(mode);
    overlays.setQuickOpen(true);
    read_clipboard_text().then(
      (text) => {
        if (text !== "") overlays.setQuickInput((current) => (current === "" ? text : current));
      },
      () => {},
    );
  }, []);

  const reread_clipboard = useCallback(() => {
    read_clipboard_text().then(
      (text) => {
        overlays.setQuickInput(text);
        show_toast(text !== "" ? "已重新读取系统剪贴板" : "当前剪贴板为空，可直接粘贴文本");
      },
      () => {},
    );
  }, [show_toast]);

  const clear_session_data = useCallback(() => {
    redaction.clear_session();
    restore.clear_restore_session();
    overlays.setQuickMappingCache([]);
    overlays.setQuickInput("");
    overlays.setQuickRedactResult(null);
    overlays.setQuickRestoreResult(null);
    setExportPassphrase("");
    show_toast("已清空队列与所有内存映射");
  }, [show_toast]);

  // ---- export, key and discovered-term sheets --------------------------------------
  // The hidden properties of the ticked Office documents, while the export
  // sheet is open; only the newest inspection's answer is kept.
  useEffect(() => {
    if (!overlays.exportOpen) return;
    const generation = ++metadataGeneration.current;
    inspect_documents_metadata(
      redaction.docs
        .filter((d) => d.selected)
        .map((d) => ({ ext: d.ext.toLowerCase(), name: d.name, sourcePath: d.sourcePath })),
    ).then(
      (reports) => {
        if (generation === metadataGeneration.current) setMetadataSummaries(reports as DocumentMetadataReport[]);
      },
      () => {},
    );
  }, [overlays.exportOpen, redaction.docs]);

  const exportFlight = useSingleFlight();
  const confirm_export = useCallback(
    (withKey: boolean, passphrase: string) => exportFlight.run(async () => {
      const docs = redaction.latestDocs.current.filter((d) => d.selected);
      const plan = export_plan(docs, redaction.latestResults.current, redaction.latestAnswered.current);
      // Nothing is written before every document has its answer: the sheet
      // waits for them, and so does a confirmation that came early.
      if (plan.pending.length > 0) {
        show_toast(`${plan.pending.length} 份文档尚未完成脱敏，请稍候再导出`);
        return;
      }
      const s = cfg.mirror.current;
      const mappings = redaction.export_mappings();
      try {
        const out = (await export_redacted({
          items: plan.items,
          // The session table: known tokens, and the key below.
          mappings,
          autoOpenFolder: s.autoOpenFolder,
          rules: s.rules,
          // The word list, session terms and whitelist the redaction ran with: the final
          // check runs them over text the detection never read.
          whitelist: wordLists.latestRequestWhitelist.current,
          scrubOfficeMetadata: s.scrubOfficeMetadata,
          dictRaw: wordLists.latestRequestDictRaw.current,
          sessionTerms: redaction.latestSessionTerms.current,
        })) as ExportResult;
        if (withKey && passphrase !== "") await export_qmap(mappings, passphrase, false);
        overlays.setExportOpen(false);
        setExportPassphrase("");
        show_toast(`已导出 ${out.exportedPaths.length} 份脱敏文档至 ${isolate(out.outputDir)}`, {
          actionLabel: "清空队列",
          onAction: () => redaction.onClearQueue(),
          durationMs: 5000,
        });
      } catch (e) {
        show_toast(message_of(e));
      }
    }),
    [show_toast],
  );

  const open_key_export = useCallback(() => {
    if (redaction.latestMappings.current.length === 0) show_toast("当前会话暂无可导出的还原映射");
    else overlays.setPassphraseMode("export");
  }, [show_toast]);

  const take_key = useCallback(
    (list: MappingEntry[]) => {
      redaction.replace_mappings(list);
      show_toast(`已导入 ${list.length} 条还原映射`);
    },
    [show_toast],
  );

  // A key written or read at a time: a second confirmation meanwhile is ignored.
  const keyFlight = useSingleFlight();
  const confirm_passphrase = useCallback(
    (passphrase: string) => keyFlight.run(async () => {
      const mode = overlays.passphraseMode;
      overlays.setPassphraseMode(null);
      try {
        if (mode === "export") {
          const path = await export_qmap(redaction.latestMappings.current, passphrase, cfg.mirror.current.autoOpenFolder);
          show_toast(`已保存加密还原钥匙：${isolate(path)}`);
        } else {
          const list = (await import_qmap(passphrase)) as MappingEntry[] | null;
          if (list === null) {
            show_toast("请在桌面端窗口中导入本地 .qmap 文件");
            return;
          }
          const changed = tokens_changing_meaning(redaction.latestMappings.current, list);
          if (changed > 0) setKeyToImport({ list, changed });
          else take_key(list);
        }
      } catch (e) {
        show_toast(message_of(e));
      }
    }),
    [overlays.passphraseMode, show_toast, take_key],
  );

  const confirm_discovered = useCallback(
    (terms: DiscoveredTerm[]) => {
      overlays.setDiscoveredOpen(false);
      if (terms.length === 0) return;
      capture.take_in(terms);
      show_toast(`已收纳 ${terms.length} 个词到必脱词库`);
    },
    [show_toast],
  );

  const install_ready_update = useCallback(() => {
    if (installingUpdate) return;
    setInstallingUpdate(true);
    install_update_command().then(
      () => {
        show_toast("正在准备重启并安装更新…");
        setInstallingUpdate(false);
      },
      (e) => {
        show_toast(message_of(e));
        setInstallingUpdate(false);
      },
    );
  }, [installingUpdate, show_toast]);

  const replay_onboarding = useCallback(() => {
    overlays.setSecurityOpen(false);
    overlays.setSettingsOpen(false);
    overlays.setDisclaimerViewOpen(false);
    overlays.setContactOpen(false);
    overlays.setExportOpen(false);
    overlays.setDiscoveredOpen(false);
    redaction.setSelectedMapping(null);
    setActiveView("redact");
    overlays.setTourStep(0);
    overlays.setTourOpen(true);
  }, []);

  const onboarding = useOnboarding({
    overlays,
    mirror: cfg.mirror,
    setSettings: cfg.setSettings,
    save_settings_patch,
    replay_onboarding,
  });

  // Shows a view; the restore view builds its demonstration when it is empty.
  const select_view = useCallback((view: View) => {
    setActiveView(view);
    if (
      view === "restore" &&
      restore.latestRestoreDocs.current.length === 0 &&
      redaction.latestDocs.current.some((d) => d.selected)
    ) {
      restore.run_restore_demo();
    }
  }, []);

  const toggle_security = useCallback((e: MouseEvent) => {
    e.stopPropagation();
    // The second click of a double click was aimed at what the first opened.
    if (e.detail > 1) return;
    overlays.setSecurityOpen((open) => {
      if (!open) get_security_status().then((s) => setSecurityStatus(s as SecurityStatus), () => {});
      return !open;
    });
  }, []);

  // ---- subscriptions ----------------------------------------------------------
  useEffect(() => {
    const releases = [
      hold_subscription(
        subscribe_update_status((payload) => {
          const status = payload as UpdateStatus;
          setUpdateStatus(status);
          if (status.kind === "ready_to_install" && status.version && status.version !== announcedVersion.current) {
            announcedVersion.current = status.version;
            setUpdateDismissed(false);
          }
        }),
      ),
      hold_subscription(subscribe_quick_action((mode) => open_quick_clipboard(mode))),
      hold_subscription(
        subscribe_download_progress((payload) => {
          const p = payload as ModelDownloadProgress;
          if (p.stage === "done") {
            setDownloadProgressMap(({ [p.modelId]: _gone, ...rest }) => rest);
            list_models().then(
              (list) => {
                if ((list as ModelEntry[]).length === 0) return;
                const m = cfg.mirror.current;
                setModels(normalize_model_enablement(list as ModelEntry[], m.enabledModelIds, m.modelSelectMode));
              },
              () => {},
            );
            show_toast("安装完成，可按需勾选启用");
          } else if (p.stage === "cancelled") {
            setDownloadProgressMap(({ [p.modelId]: _gone, ...rest }) => rest);
            show_toast("已取消模型下载");
          } else {
            setDownloadProgressMap((map) => ({ ...map, [p.modelId]: p }));
          }
        }),
      ),
    ];
    let gone = false;
    releases.push(
      hold_subscription(
        subscribe_drag_drop((event) => {
          if (event.type === "over") setIsDraggingFile(true);
          else if (event.type === "leave") setIsDraggingFile(false);
          else {
            setIsDraggingFile(false);
            if (event.paths.length === 0) return;
            load_files(event.paths).then(
              (outcomes) => {
                if (gone || outcomes.length === 0) return;
                if (latestView.current === "restore") restore.add_restore_outcomes(outcomes);
                else {
                  setActiveView("redact");
                  redaction.add_outcomes(outcomes);
                }
              },
              () => {},
            );
          }
        }),
      ),
    );
    return () => {
      gone = true;
      releases.forEach((r) => r());
    };
  }, []);

  // ---- keyboard shortcuts ---------------------------------------------------------
  const gateOpen = cfg.settingsLoaded && settings.acceptedDisclaimerVersion < DISCLAIMER_VERSION;
  const blocked = !cfg.settingsLoaded || shortcuts_blocked(overlays, gateOpen);
  // Read at the key press: the listener is bound again only after the next
  // paint, and a key pressed as a sheet closes must already see it closed.
  const latestBlocked = useRef(blocked);
  latestBlocked.current = blocked;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (latestBlocked.current || modal_open() || !(e.ctrlKey || e.metaKey)) return;
      const key = e.key.toLowerCase();
      const view = latestView.current;
      switch (key) {
        case ",":
          overlays.open_settings();
          break;
        case "1":
          setActiveView("redact");
          break;
        case "2":
          select_view("restore");
          break;
        case "3":
          setActiveView("dict");
          break;
        case "o":
          if (view === "restore") restore.onAddRestoreFiles();
          else redaction.onAddFiles();
          break;
        case "e":
          if (view === "redact" && redaction.latestDocs.current.some((d) => d.selected)) overlays.setExportOpen(true);
          else if (view === "restore" && restore.latestRestoreDocs.current.length > 0) void restore.onBatchRestoreExport();
          break;
        case "c":
          if (!e.shiftKey) return;
          if (view === "redact") void redaction.onCopyRedacted();
          else if (view === "restore") void restore.onCopyRestored();
          break;
        default:
          return;
      }
      e.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [blocked]);

  const showBanner = updateStatus.kind === "ready_to_install" && !updateDismissed;

  // Until the settings are in and the disclaimer gate is decided, nothing of
  // the workspace is shown or reachable.
  if (!cfg.settingsLoaded) {
    return (
      <div class="app-frame" data-startup="running">
        <div class="startup-cover" role="status" aria-live="polite">
          <span class="startup-spinner" aria-hidden="true" />
          <span class="startup-text">正在加载…</span>
        </div>
      </div>
    );
  }

  return (
    <div
      class="app-frame"
      data-startup="done"
      onClick={() => {
        if (overlays.securityOpen) overlays.setSecurityOpen(false);
      }}
    >
      <ToastView toast={toast} onDismiss={dismiss_toast} />
      <TitleBar
        activeView={activeView}
        queueLength={redaction.docs.length}
        restoreQueueLength={restore.restoreDocs.length}
        fuzzyTotal={restore.fuzzyTotal}
        onSelectView={select_view}
        onQuickClipboard={() => open_quick_clipboard("redact")}
        onAddDocuments={redaction.onAddFiles}
        onReplayOnboarding={replay_onboarding}
        onOpenContact={() => overlays.setContactOpen(true)}
        onOpenSettings={overlays.open_settings}
      />
      {showBanner && (
        <UpdateBanner
          version={String(updateStatus.version ?? "")}
          installing={installingUpdate}
          onInstall={install_ready_update}
          onDismiss={() => setUpdateDismissed(true)}
        />
      )}
      <main class="view">
        {activeView === "redact" && (
          <RedactWorkspace
            redaction={redaction}
            capture={capture}
            settings={settings}
            models={models}
            wordLists={wordLists}
            isDraggingFile={isDraggingFile}
            onToggleRule={(name) =>
              update_settings({ rules: { ...cfg.mirror.current.rules, [name]: !cfg.mirror.current.rules[name] } })
            }
            onToggleAppendGuard={(on) => update_settings({ appendGuardPrompt: on })}
            onOpenModelSettings={overlays.open_settings}
            onOpenDiscoverSheet={() => overlays.setDiscoveredOpen(true)}
            onOpenBatchExport={() => overlays.setExportOpen(true)}
            onSelectProfile={(id) => void packs.switch_pack(id)}
            onOpenCreateProfile={() => overlays.setProfileModalMode("create")}
            onOpenManageProfile={() => overlays.setProfileModalMode("manage")}
          />
        )}
        {activeView === "restore" && (
          <RestoreWorkspace
            restore={restore}
            globalMappingCount={redaction.mappings.length}
            highlightRestored={settings.highlightRestored}
            isDraggingFile={isDraggingFile}
            onToggleHighlightRestored={(on) => update_settings({ highlightRestored: on })}
            onImportKey={() => overlays.setPassphraseMode("import")}
            onExportKey={open_key_export}
          />
        )}
        {activeView === "dict" && (
          <DictionaryView
            dictRaw={wordLists.dictRaw}
            autoDictTerms={wordLists.autoDictTerms}
            whitelist={wordLists.whitelist}
            placeholderStyle={settings.rules.placeholderStyle}
            profiles={wordLists.profiles}
            activeProfileId={wordLists.activeProfileId}
            onSelectProfile={(id) => void packs.switch_pack(id)}
            onOpenCreateProfile={() => overlays.setProfileModalMode("create")}
            onOpenManageProfile={() => overlays.setProfileModalMode("manage")}
            onChangeDictRaw={wordLists.set_word_list}
            onClearAutoDictTerms={packs.clear_auto_terms}
            onExportToml={() => void packs.export_toml()}
            onImportToml={() => void packs.import_toml()}
            onResetDefault={packs.reset_default}
            onAddWhitelist={packs.add_whitelist}
            onRemoveWhitelist={packs.remove_whitelist}
          />
        )}
      </main>
      <DisclaimerBar onOpen={() => overlays.setDisclaimerViewOpen(true)} />
      <StatusBar
        strictOffline={settings.strictOfflineMode}
        sharedMapping={settings.rules.sharedMapping}
        mappingCount={redaction.mappings.length}
        onToggleSecurity={toggle_security}
        onClearSession={clear_session_data}
      />
      {/* Overlays, bottom to top: SecurityWhiteboxPopover, SettingsSheet,
          PassphraseSheet, KeyImportSheet, ExportConfirmSheet, QuickClipboardSheet,
          DiscoveredTermsSheet, DisclaimerSheet, ContactSheet, OnboardingTour,
          WalkthroughModal, ProfileModal. Each reads its flag from `overlays`. */}
      <SecurityWhiteboxPopover
        open={overlays.securityOpen}
        strictOfflineMode={settings.strictOfflineMode}
        securityStatus={securityStatus}
        globalMappingCount={redaction.mappings.length}
        onClose={() => overlays.setSecurityOpen(false)}
        onOpenWalkthrough={() => overlays.setWalkthroughOpen(true)}
      />
      <SettingsSheet
        open={overlays.settingsOpen}
        initialTab="models"
        onClose={() => overlays.setSettingsOpen(false)}
        strictOfflineMode={settings.strictOfflineMode}
        customModelSourceUrl={settings.customModelSourceUrl}
        offlineModelEnabled={settings.offlineModelEnabled}
        modelSelectMode={settings.modelSelectMode}
        computePreference={settings.computePreference}
        hardwareInfo={hardwareInfo as HardwareInfo | null}
        models={models}
        activeInferenceBackends={redaction.activeInferenceBackends}
        downloadProgressMap={downloadProgressMap}
        placeholderStyle={settings.rules.placeholderStyle}
        autoAddModelTerms={settings.autoAddModelTerms}
        appendGuardPrompt={settings.appendGuardPrompt}
        globalShortcutEnabled={settings.globalShortcutEnabled}
        globalShortcut={settings.globalShortcut}
        autoOpenFolder={settings.autoOpenFolder}
        exportDirInfo={exportDirInfo}
        themeMode={settings.themeMode}
        appVersion={appVersion}
        autoCheckUpdates={settings.autoCheckUpdates}
        updateStatus={updateStatus}
        installingUpdate={installingUpdate}
        onInstallReadyUpdate={install_ready_update}
        onExportDepartmentToml={() => void packs.export_toml("settings")}
        {...settingsActions}
      />
      {overlays.passphraseMode !== null && (
        <PassphraseSheet
          mode={overlays.passphraseMode}
          onClose={() => overlays.setPassphraseMode(null)}
          onConfirm={(passphrase) => void confirm_passphrase(passphrase)}
        />
      )}
      {keyToImport !== null && (
        <KeyImportSheet
          changed={keyToImport.changed}
          onClose={() => setKeyToImport(null)}
          onConfirm={() => {
            setKeyToImport(null);
            take_key(keyToImport.list);
          }}
        />
      )}
      {overlays.exportOpen && (
        <ExportConfirmSheet
          docs={redaction.docs}
          resultsMap={redaction.resultsMap}
          answeredText={redaction.answeredText}
          exporting={exportFlight.busy}
          scrubOfficeMetadata={settings.scrubOfficeMetadata}
          metadataSummaries={metadataSummaries}
          keyOption={exportKeyOption}
          passphrase={exportPassphrase}
          onChangeKeyOption={setExportKeyOption}
          onChangePassphrase={setExportPassphrase}
          onToggleScrubOfficeMetadata={(on) => update_settings({ scrubOfficeMetadata: on })}
          onClose={() => overlays.setExportOpen(false)}
          onConfirmExport={(withKey, passphrase) => void confirm_export(withKey, passphrase)}
          onGoToRestoreDemo={() => {
            overlays.setExportOpen(false);
            restore.run_restore_demo();
            setActiveView("restore");
          }}
        />
      )}
      {overlays.quickOpen && (
        <QuickClipboardSheet
          mode={overlays.quickMode}
          inputText={overlays.quickInput}
          redactResult={overlays.quickRedactResult}
          restoreResult={overlays.quickRestoreResult}
          cachedMappingCount={quick.mappings.length}
          waiting={quick.waiting}
          shortcutLabel={shortcut_label(settings.globalShortcut, navigator.userAgent)}
          onChangeMode={overlays.setQuickMode}
          onChangeInput={overlays.setQuickInput}
          onReadClipboard={reread_clipboard}
          onWriteBack={() => void quick.write_back()}
          onClose={() => overlays.setQuickOpen(false)}
        />
      )}
      {overlays.discoveredOpen && (
        <DiscoveredTermsSheet
          terms={redaction.discoveredTerms}
          ticks={discoveredTicks}
          onChangeTick={(text, on) => setDiscoveredTicks((m) => ({ ...m, [text]: on }))}
          onClose={() => overlays.setDiscoveredOpen(false)}
          onConfirmAdd={confirm_discovered}
        />
      )}
      <DisclaimerSheet
        open={gateOpen || overlays.disclaimerViewOpen}
        mode={gateOpen ? "gate" : "view"}
        onClose={() => overlays.setDisclaimerViewOpen(false)}
        onAccept={onboarding.accept_disclaimer}
        onDisagree={onboarding.decline_disclaimer}
      />
      <ContactSheet open={overlays.contactOpen} onClose={() => overlays.setContactOpen(false)} />
      <OnboardingTour
        open={overlays.tourOpen && !gateOpen}
        steps={TOUR_STEPS}
        stepIndex={overlays.tourStep}
        onStepChange={overlays.setTourStep}
        onComplete={onboarding.finish_onboarding}
        onSkip={onboarding.finish_onboarding}
        onOpenWalkthrough={() => {
          onboarding.finish_onboarding();
          overlays.setWalkthroughOpen(true);
        }}
      />
      <WalkthroughModal open={overlays.walkthroughOpen} onClose={() => overlays.setWalkthroughOpen(false)} />
      {overlays.profileModalMode !== null && (
        <ProfileModal
          mode={overlays.profileModalMode}
          activeProfile={wordLists.activePack}
          onClose={() => overlays.setProfileModalMode(null)}
          onCreate={packs.create_pack}
          onRename={packs.rename_pack}
          onDelete={packs.delete_pack}
          onExportJson={packs.export_pack}
          onImportJson={packs.import_pack}
        />
      )}
    </div>
  );
}
