// The restore queue, its live restore against the session mapping table, the
// confirmation of suspected marks and the gated batch export.
import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import {
  export_restored,
  in_app_shell,
  pick_browser_documents,
  pick_documents,
  read_dropped_documents,
  restore_batch,
  type LoadOutcome,
} from "../bridge/bridge";
import type { AppSettings } from "../vocabulary/defaults";
import type { DocRedactionResult, DocRestoreResult, ExportResult, MappingEntry } from "../vocabulary/records";
import { copy_text } from "../shell/clipboard";
import { message_of } from "../shell/errors";
import { random36, unique_id } from "../shell/ids";
import { LiveRequest } from "../shell/live_request";
import { load_report, load_report_duration } from "../shell/load_report";
import type { ShowToast } from "../shell/useToast";
import { useLatest } from "../shell/use_latest";
import { useSingleFlight } from "../shell/useSingleFlight";
import { as_plain_text_copy, PLAIN_COPY_TOAST, type RedactQueueDoc } from "../redact/queue_logic";
import {
  build_restore_demo,
  restore_docs_from_outcomes,
  restore_totals,
  same_mappings,
  type RestoreQueueDoc,
} from "./restore_logic";

export interface RestoreInputs {
  mappings: MappingEntry[];
  settings: AppSettings;
  show_toast: ShowToast;
  latestDocs: { readonly current: RedactQueueDoc[] };
  latestResults: { readonly current: Record<string, DocRedactionResult> };
}

export function useRestore(inputs: RestoreInputs) {
  const { mappings, show_toast } = inputs;
  const [restoreDocs, setRestoreDocs] = useState<RestoreQueueDoc[]>([]);
  const [activeRestoreId, setActiveRestoreId] = useState<string | null>(null);
  const [restoreResultsMap, setRestoreResultsMap] = useState<Record<string, DocRestoreResult>>({});
  const latestRestoreDocs = useLatest(restoreDocs);
  const latestActiveRestore = useLatest(activeRestoreId);
  const latestRestoreResults = useLatest(restoreResultsMap);
  const latestInputs = useLatest(inputs);

  const live = useRef<LiveRequest<unknown[], DocRestoreResult[]> | null>(null);
  if (live.current === null) {
    live.current = new LiveRequest<unknown[], DocRestoreResult[]>(
      (docs) => restore_batch(docs) as Promise<DocRestoreResult[]>,
      (answer) => {
        const map: Record<string, DocRestoreResult> = {};
        for (const r of answer) map[r.docId] = r;
        setRestoreResultsMap(map);
      },
    );
  }
  useEffect(() => () => live.current?.dispose(), []);

  // What the live restore was last asked: a new mapping table with the same
  // entries (every redaction answer brings one) asks nothing again.
  const lastAsked = useRef<{ docs: RestoreQueueDoc[]; mappings: MappingEntry[] } | null>(null);
  useEffect(() => {
    if (restoreDocs.length === 0) {
      lastAsked.current = null;
      live.current!.submit(null);
      setRestoreResultsMap({});
      return;
    }
    const last = lastAsked.current;
    if (last && last.docs === restoreDocs && same_mappings(last.mappings, mappings)) return;
    lastAsked.current = { docs: restoreDocs, mappings };
    live.current!.submit(
      restoreDocs.map((d) => ({ docId: d.id, aiText: d.aiText, mappings, fuzzyConfirmed: d.fuzzyConfirmed })),
    );
  }, [restoreDocs, mappings]);

  const fuzzyTotal = restore_totals(restoreResultsMap).fuzzy;

  const add_restore_outcomes = useCallback(
    (outcomes: LoadOutcome[]) => {
      const { docs, errors } = restore_docs_from_outcomes(outcomes, latestRestoreDocs.current);
      const report = load_report(docs.length > 0 ? `已导入 ${docs.length} 份待还原文档` : null, errors);
      if (report !== null) show_toast(report, { durationMs: load_report_duration(errors) });
      if (docs.length === 0) return;
      setRestoreDocs((q) => [...docs, ...q]);
      setActiveRestoreId(docs[0].id);
    },
    [show_toast],
  );

  // Outside the desktop shell the browser's own picker, without PDF.
  const onAddRestoreFiles = useCallback(() => {
    const picked = in_app_shell() ? pick_documents() : pick_browser_documents(".docx,.xlsx,.csv,.md,.markdown,.txt");
    picked.then(add_restore_outcomes, (e) => show_toast(message_of(e)));
  }, [add_restore_outcomes, show_toast]);

  const onBrowserRestoreDrop = useCallback(
    (files: File[]) => {
      read_dropped_documents(files).then(add_restore_outcomes, (e) => show_toast(message_of(e)));
    },
    [add_restore_outcomes, show_toast],
  );

  const onAddBlankRestoreDoc = useCallback((text: string) => {
    const q = latestRestoreDocs.current;
    const doc: RestoreQueueDoc = {
      id: unique_id(q, (ms) => `r_paste_${ms}_${random36(3)}`),
      name: `AI粘贴稿_${q.length + 1}.txt`,
      ext: "txt",
      aiText: text,
      fuzzyConfirmed: false,
    };
    setRestoreDocs([doc, ...q]);
    setActiveRestoreId(doc.id);
  }, []);

  const onSelectRestoreDoc = useCallback((id: string) => setActiveRestoreId(id), []);

  const onRemoveRestoreDoc = useCallback((id: string) => {
    const q = latestRestoreDocs.current;
    const rest = q.filter((d) => d.id !== id);
    if (latestActiveRestore.current === id) setActiveRestoreId(rest[0]?.id ?? null);
    setRestoreDocs(rest);
  }, []);

  const onUpdateAiText = useCallback((id: string, text: string) => {
    setRestoreDocs((q) => q.map((d) => (d.id === id ? { ...d, aiText: text, fuzzyConfirmed: false } : d)));
  }, []);

  // A loaded Word or Excel item becomes a plain-text copy that can be edited.
  const onConvertRestoreToPlainText = useCallback(
    (id: string) => {
      setRestoreDocs((q) => q.map((d) => (d.id === id ? as_plain_text_copy(d) : d)));
      show_toast(PLAIN_COPY_TOAST);
    },
    [show_toast],
  );

  const onConfirmCurrentFuzzy = useCallback(() => {
    const id = latestActiveRestore.current;
    if (!id) return;
    setRestoreDocs((q) => q.map((d) => (d.id === id ? { ...d, fuzzyConfirmed: true } : d)));
    show_toast("已确认当前文档疑似标记");
  }, [show_toast]);

  const onConfirmAllFuzzy = useCallback(() => {
    setRestoreDocs((q) => q.map((d) => ({ ...d, fuzzyConfirmed: true })));
    show_toast("已确认全部文档疑似标记，达到零残留状态");
  }, [show_toast]);

  // Replaces the restore queue with copies of the ticked redaction documents.
  const run_restore_demo = useCallback(() => {
    const i = latestInputs.current;
    const demo = build_restore_demo(i.latestDocs.current, i.latestResults.current, i.settings.rules.placeholderStyle);
    setRestoreDocs(demo);
    setActiveRestoreId(demo[0]?.id ?? null);
  }, []);

  const onResetDemoDocs = useCallback(() => {
    run_restore_demo();
    show_toast("已重置 AI 润色演示稿");
  }, [run_restore_demo, show_toast]);

  const onCopyRestored = useCallback(async () => {
    const id = latestActiveRestore.current;
    const result = id ? latestRestoreResults.current[id] : undefined;
    if (!result) return;
    if (await copy_text(result.restoredText)) show_toast("已复制当前还原终稿");
  }, [show_toast]);

  // One export at a time: a second click while it writes is ignored.
  const exportFlight = useSingleFlight();
  const onBatchRestoreExport = useCallback(() => exportFlight.run(async () => {
    const fuzzy = restore_totals(latestRestoreResults.current).fuzzy;
    if (fuzzy > 0) {
      show_toast(`仍有 ${fuzzy} 处疑似被 AI 改写标记未确认，已拦截批量导出`);
      return;
    }
    const i = latestInputs.current;
    const req = {
      items: latestRestoreDocs.current.map((d) => ({
        docId: d.id,
        name: d.name,
        ext: d.ext,
        ...(d.sourcePath ? { sourcePath: d.sourcePath } : {}),
        aiText: d.aiText,
        fuzzyConfirmed: d.fuzzyConfirmed,
      })),
      mappings: i.mappings,
      autoOpenFolder: i.settings.autoOpenFolder,
    };
    try {
      const result = (await export_restored(req)) as ExportResult;
      show_toast(`已批量导出 ${result.exportedPaths.length} 份还原终稿`);
    } catch (e) {
      show_toast(message_of(e));
    }
  }), [show_toast]);

  const clear_restore_session = useCallback(() => {
    live.current!.invalidate();
    setRestoreDocs([]);
    setRestoreResultsMap({});
    setActiveRestoreId(null);
  }, []);

  return {
    exporting: exportFlight.busy,
    restoreDocs,
    activeRestoreId,
    restoreResultsMap,
    fuzzyTotal,
    latestRestoreDocs,
    latestActiveRestore,
    latestRestoreResults,
    add_restore_outcomes,
    onAddRestoreFiles,
    onBrowserRestoreDrop,
    onAddBlankRestoreDoc,
    onSelectRestoreDoc,
    onRemoveRestoreDoc,
    onUpdateAiText,
    onConvertRestoreToPlainText,
    onConfirmCurrentFuzzy,
    onConfirmAllFuzzy,
    run_restore_demo,
    onResetDemoDocs,
    onCopyRestored,
    onBatchRestoreExport,
    clear_restore_session,
  };
}

export type Restore = ReturnType<typeof useRestore>;
