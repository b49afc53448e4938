// The redaction queue, its live redaction and the session data that follows
// from it: results, the session mapping table, discovered terms, inference
// backends, model warnings, the token under inspection, dismissed secrecy
// warnings, session terms and the undo snapshot of the last clearing.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import {
  get_security_status,
  in_app_shell,
  pick_browser_documents,
  pick_documents,
  read_dropped_documents,
  redact_batch,
  type LoadOutcome,
} from "../bridge/bridge";
import type { AppSettings, ModelEntry, RuleConfig } from "../vocabulary/defaults";
import type {
  DiscoveredTerm,
  DocRedactionResult,
  InferenceBackendInfo,
  MappingEntry,
  RedactBatchResult,
  SecurityStatus,
} from "../vocabulary/records";
import { guard_note, has_secrecy_mark, type DictGroup } from "../vocabulary/vocabulary";
import { copy_text, paste_text } from "../shell/clipboard";
import { message_of } from "../shell/errors";
import { unique_id } from "../shell/ids";
import { LiveRequest } from "../shell/live_request";
import { load_report, load_report_duration } from "../shell/load_report";
import type { ShowToast } from "../shell/useToast";
import { useLatest } from "../shell/use_latest";
import { answer_inputs_key, current_answered_text } from "./answer_inputs";
import { docs_to_ask, merge_doc_answer, NOTHING_COVERED, type CoveredAnswers, type QueueDoc } from "./doc_answers";
import { model_identity_key, usable_models, type ModelRun } from "./preview_logic";
import {
  as_plain_text_copy,
  docs_from_outcomes,
  next_active,
  PLAIN_COPY_TOAST,
  sample_docs,
  type RedactQueueDoc,
} from "./queue_logic";
import { mappings_for_export, merge_session_mappings } from "./session_table";
import { has_answer } from "../sheets/export_logic";
import { pending_docs, useRequestsOut } from "./pending";

// What the browser's own picker offers for the redaction queue.
const REDACT_ACCEPT = ".docx,.xlsx,.csv,.pdf,.md,.markdown,.txt";

interface UndoSnapshot {
  docs: RedactQueueDoc[];
  activeDocId: string | null;
  dismissedSecrets: Record<string, boolean>;
}

export interface RedactionInputs {
  settings: AppSettings;
  models: ModelEntry[];
  requestDictRaw: string;
  requestWhitelist: string[];
  autoDictTerms: string[];
  show_toast: ShowToast;
  setSecurityStatus: (s: SecurityStatus) => void;
  // Runs after an accepted answer while automatic intake is on.
  autoIntake: (terms: DiscoveredTerm[]) => void;
}

export function useRedaction(inputs: RedactionInputs) {
  const { settings, models, requestDictRaw, requestWhitelist, autoDictTerms, show_toast } = inputs;
  const [docs, setDocs] = useState<RedactQueueDoc[]>([]);
  const [activeDocId, setActiveDocId] = useState<string | null>(null);
  // The accepted answers of the queue's documents: each document's result,
  // the text it was made from (a document whose text differs has no answer
  // for what it holds now) and the key of the other inputs they were made
  // from (answer_inputs_key). `covered` holds them for the requests, which
  // ask only for the documents that changed since.
  const [answers, setAnswersState] = useState<CoveredAnswers>(NOTHING_COVERED);
  const covered = useRef<CoveredAnswers>(NOTHING_COVERED);
  const set_answers = useCallback((a: CoveredAnswers) => {
    covered.current = a;
    setAnswersState(a);
  }, []);
  const resultsMap = answers.results as Record<string, DocRedactionResult>;
  // The inputs key of each request sent.
  const requestKeys = useRef(new WeakMap<object, string>());
  // The session mapping table; it only grows until "阅后即焚" or an imported
  // key replaces it. `table` holds it for the requests: an answer is merged
  // before the next request goes out, ahead of the next render.
  const [mappings, setMappingsState] = useState<MappingEntry[]>([]);
  const table = useRef<MappingEntry[]>([]);
  const set_table = useCallback((list: MappingEntry[]) => {
    table.current = list;
    setMappingsState(list);
  }, []);
  // The newest request of the queue (without the table), or null with an empty queue.
  const lastRequest = useRef<Record<string, unknown> | null>(null);
  // The batch entries of the newest answer taken in.
  const newest = useRef<MappingEntry[]>([]);
  const [discoveredTerms, setDiscoveredTerms] = useState<DiscoveredTerm[]>([]);
  const [activeInferenceBackends, setActiveInferenceBackends] = useState<InferenceBackendInfo[]>([]);
  const [modelWarnings, setModelWarnings] = useState<string[]>([]);
  const [modelRun, setModelRun] = useState<ModelRun | null>(null);
  const [selectedMapping, setSelectedMapping] = useState<MappingEntry | null>(null);
  const [dismissedSecrets, setDismissedSecrets] = useState<Record<string, boolean>>({});
  const [sessionTerms, setSessionTerms] = useState<DictGroup[]>([]);
  const undo = useRef<UndoSnapshot | null>(null);

  const latestDocs = useLatest(docs);
  const latestActive = useLatest(activeDocId);
  const latestDismissed = useLatest(dismissedSecrets);
  const latestInputs = useLatest(inputs);

  const usable = useMemo(() => usable_models(models), [models]);
  const modelKey = model_identity_key(usable);
  const effectiveModel = settings.offlineModelEnabled && usable.length > 0;

  // ---- live redaction -------------------------------------------------------
  // Each request carries the table as it is when the request goes out, so
  // the backend keeps every token of the session on its original.
  type Answer = {
    answer: RedactBatchResult;
    seed: MappingEntry[];
    askedText: Record<string, string>;
    askedKey: string;
    askedModels: string[];
    // The queue as asked; `partial`: only its changed documents were sent.
    queue: QueueDoc[];
    partial: boolean;
    // No request went out: the answers held were taken as they are.
    none: boolean;
  };
  const requestsOut = useRequestsOut();
  const live = useRef<LiveRequest<Record<string, unknown>, Answer> | null>(null);
  if (live.current === null) {
    live.current = new LiveRequest<Record<string, unknown>, Answer>(
      (req) => {
        const seed = table.current;
        const queue = req.docs as QueueDoc[];
        const askedText: Record<string, string> = {};
        for (const d of queue) askedText[d.id] = d.content;
        // The models run only with the organisation and person rule on.
        const runsModels = req.offlineModelEnabled === true && (req.rules as RuleConfig | undefined)?.orgPerson === true;
        const askedModels = runsModels ? ((req.enabledModelIds as string[] | undefined) ?? []) : [];
        const askedKey = requestKeys.current.get(req) ?? "";
        const changed = docs_to_ask(queue, askedKey, covered.current);
        const sent = changed === null ? req : { ...req, docs: changed };
        // Every document answered already (one removed or ticked): nothing to ask.
        const asked: Promise<RedactBatchResult> =
          changed?.length === 0
            ? Promise.resolve({ results: [], globalMappings: [] })
            : requestsOut.track(redact_batch({ ...sent, sessionMappings: seed }) as Promise<RedactBatchResult>);
        return asked.then((answer) => ({
          answer,
          seed,
          askedText,
          askedKey,
          askedModels,
          queue,
          partial: changed !== null,
          none: changed?.length === 0,
        }));
      },
      ({ answer, seed, askedText, askedKey, askedModels, queue, partial, none }, isCurrent) => {
        const merged = merge_session_mappings(table.current, answer.globalMappings ?? []);
        if (merged.conflict) {
          // Made against another table (a key imported meanwhile): asked
          // again with the current one. Its tokens are never shown.
          if (seed !== table.current && lastRequest.current) live.current!.submit(lastRequest.current);
          else latestInputs.current.show_toast("脱敏结果与会话映射表冲突，未予采用，请修改后重试");
          return;
        }
        let discovered: DiscoveredTerm[];
        if (partial) {
          const m = merge_doc_answer(covered.current, queue, askedKey, answer, newest.current);
          set_answers(m.covered);
          newest.current = m.newest;
          discovered = m.discovered;
        } else {
          const map: Record<string, DocRedactionResult> = {};
          for (const r of answer.results ?? []) map[r.docId] = r;
          set_answers({ key: askedKey, text: askedText, results: map });
          newest.current = answer.globalMappings ?? [];
          discovered = answer.discoveredTerms ?? [];
        }
        if (merged.table !== table.current) set_table(merged.table);
        setDiscoveredTerms(discovered);
        if (!none) {
          setActiveInferenceBackends(answer.activeInferenceBackends ?? []);
          setModelWarnings(answer.modelWarnings ?? []);
          setModelRun({ asked: askedModels, active: answer.activeInferenceBackends ?? [] });
          get_security_status().then(
            (s) => {
              if (isCurrent()) latestInputs.current.setSecurityStatus(s as SecurityStatus);
            },
            () => {},
          );
        }
        if (latestInputs.current.settings.autoAddModelTerms && discovered.length > 0) {
          latestInputs.current.autoIntake(discovered);
        }
      },
    );
  }
  useEffect(() => () => live.current?.dispose(), []);

  // Everything of the live request but its documents; the quick clipboard
  // sheet sends the same with its one document.
  const requestBase = useMemo(
    () => ({
      whitelist: requestWhitelist,
      dictRaw: requestDictRaw,
      autoDictTerms,
      rules: settings.rules,
      offlineModelEnabled: effectiveModel,
      enabledModelIds: usable.map((m) => m.id),
      computePreference: settings.computePreference,
      sessionTerms,
    }),
    // `usable` is keyed by modelKey.
    [requestDictRaw, requestWhitelist, autoDictTerms, settings.rules, effectiveModel, modelKey, settings.computePreference, sessionTerms],
  );

  const inputsKey = useMemo(() => answer_inputs_key(requestBase, modelKey), [requestBase, modelKey]);
  const currentAnswered = current_answered_text(answers.text, answers.key, inputsKey);

  // Asked as soon as the edit is rendered, not after the next paint: the
  // backend redacts while the page paints the keystroke.
  useLayoutEffect(() => {
    if (docs.length === 0) {
      lastRequest.current = null;
      live.current!.submit(null);
      set_answers(NOTHING_COVERED);
      setDiscoveredTerms([]);
      setActiveInferenceBackends([]);
      setModelWarnings([]);
      setModelRun(null);
      return;
    }
    const req = { docs: docs.map((d) => ({ id: d.id, name: d.name, content: d.content })), ...requestBase };
    lastRequest.current = req;
    requestKeys.current.set(req, inputsKey);
    live.current!.submit(req);
    // autoAddModelTerms re-sends for the intake.
  }, [docs, requestBase, inputsKey, settings.autoAddModelTerms]);

  // ---- queue operations -----------------------------------------------------
  // `verb` names the action in the toast: files read in the browser are "添加", loaded ones "导入".
  const add_outcomes = useCallback(
    (outcomes: LoadOutcome[], verb = "导入") => {
      const { docs: added, errors, warnings } = docs_from_outcomes(outcomes, latestDocs.current);
      const report = load_report(added.length > 0 ? `已${verb} ${added.length} 份文档` : null, errors, warnings);
      if (report !== null) show_toast(report, { durationMs: load_report_duration(errors, warnings) });
      if (added.length === 0) return;
      undo.current = null;
      setDocs((q) => [...added, ...q]);
      setActiveDocId(added[0].id);
    },
    [show_toast],
  );

  const onAddFiles = useCallback(() => {
    pick_documents().then((o) => add_outcomes(o), (e) => show_toast(String(e)));
  }, [add_outcomes, show_toast]);

  // The drop zone: outside the desktop shell it opens the browser's own picker.
  const onZoneFiles = useCallback(() => {
    if (in_app_shell()) onAddFiles();
    else pick_browser_documents(REDACT_ACCEPT).then((o) => add_outcomes(o, "添加"), (e) => show_toast(message_of(e)));
  }, [onAddFiles, add_outcomes, show_toast]);

  const onBrowserDrop = useCallback(
    (files: File[]) => {
      read_dropped_documents(files).then((o) => add_outcomes(o, "添加"), (e) => show_toast(message_of(e)));
    },
    [add_outcomes, show_toast],
  );

  const add_pasted = useCallback((name: (k: number) => string, content: string) => {
    const q = latestDocs.current;
    const doc: RedactQueueDoc = {
      id: unique_id(q, (ms) => `paste_${ms}`),
      name: name(q.length + 1),
      ext: "txt",
      selected: !has_secrecy_mark(content),
      content,
    };
    undo.current = null;
    setDocs([doc, ...q]);
    setActiveDocId(doc.id);
  }, []);

  const onAddBlankDoc = useCallback(() => add_pasted((k) => `剪贴板文本_${k}.txt`, ""), [add_pasted]);

  const onPasteQuickRedact = useCallback(async () => {
    const text = await paste_text();
    add_pasted((k) => `剪贴板速脱_${k}.txt`, text);
    show_toast(text.trim() !== "" ? "已读取剪贴板并完成实时脱敏" : "已新建空白速脱文档，请直接粘贴文本");
  }, [add_pasted, show_toast]);

  // The sample documents replace the queue; the first becomes active.
  const load_samples = useCallback((): number => {
    const samples = sample_docs();
    setDocs(samples);
    setActiveDocId(samples[0]?.id ?? null);
    return samples.length;
  }, []);

  const onLoadSampleDocs = useCallback(() => {
    undo.current = null;
    const n = load_samples();
    setDismissedSecrets({});
    show_toast(`已加载 ${n} 份示例文档`);
  }, [load_samples, show_toast]);

  const onRemoveDoc = useCallback((id: string) => {
    const q = latestDocs.current;
    setActiveDocId(next_active(q, latestActive.current, id));
    setDocs(q.filter((d) => d.id !== id));
  }, []);

  const onUndoClear = useCallback(() => {
    const snap = undo.current;
    if (!snap) return;
    undo.current = null;
    setDocs(snap.docs);
    setActiveDocId(snap.activeDocId);
    setDismissedSecrets(snap.dismissedSecrets);
    show_toast(`已恢复 ${snap.docs.length} 份待处理文档`);
  }, [show_toast]);

  const onClearQueue = useCallback(() => {
    const q = latestDocs.current;
    undo.current = { docs: q, activeDocId: latestActive.current, dismissedSecrets: latestDismissed.current };
    setDocs([]);
    set_answers(NOTHING_COVERED);
    setDiscoveredTerms([]);
    setActiveInferenceBackends([]);
    setModelWarnings([]);
    setActiveDocId(null);
    setSelectedMapping(null);
    setDismissedSecrets({});
    show_toast(`已清空 ${q.length} 份待处理文档（已保留会话还原映射）`, {
      actionLabel: "撤销",
      onAction: onUndoClear,
      durationMs: 5000,
    });
  }, [show_toast, onUndoClear]);

  const onSelectDoc = useCallback((id: string) => {
    setActiveDocId(id);
    setSelectedMapping(null);
  }, []);

  const onToggleDocSelected = useCallback((id: string) => {
    setDocs((q) => q.map((d) => (d.id === id ? { ...d, selected: !d.selected } : d)));
  }, []);

  const onToggleSelectAll = useCallback(() => {
    setDocs((q) => {
      const all = q.every((d) => d.selected);
      return q.map((d) => ({ ...d, selected: !all }));
    });
  }, []);

  const onUpdateDocContent = useCallback((id: string, text: string) => {
    setDocs((q) => q.map((d) => (d.id === id ? { ...d, content: text } : d)));
    setDismissedSecrets((m) => ({ ...m, [id]: false }));
  }, []);

  const onConvertOfficeToPlainText = useCallback(
    (id: string) => {
      setDocs((q) => q.map((d) => (d.id === id ? as_plain_text_copy(d) : d)));
      show_toast(PLAIN_COPY_TOAST);
    },
    [show_toast],
  );

  const onDismissSecret = useCallback((id: string) => {
    setDismissedSecrets((m) => ({ ...m, [id]: true }));
  }, []);

  // ---- copying ----------------------------------------------------------------
  const onCopyOriginal = useCallback(async () => {
    const doc = latestDocs.current.find((d) => d.id === latestActive.current);
    if (!doc) return;
    if (await copy_text(doc.content)) show_toast("已复制当前文档原文");
  }, [show_toast]);

  const latestResults = useLatest(resultsMap);
  const latestAnswered = useLatest(currentAnswered);
  const latestMappings = useLatest(mappings);
  const latestSessionTerms = useLatest(sessionTerms);
  const onCopyRedacted = useCallback(async () => {
    const id = latestActive.current;
    const doc = latestDocs.current.find((d) => d.id === id);
    const result = id ? latestResults.current[id] : undefined;
    if (!doc || !result) return;
    // Only the answer to what the document and the settings hold now.
    if (!has_answer(doc, latestResults.current, latestAnswered.current)) {
      show_toast("当前文档尚在脱敏，请稍候再复制");
      return;
    }
    const s = latestInputs.current.settings;
    const guard = s.appendGuardPrompt;
    const text = guard ? result.redactedText + guard_note(s.rules.placeholderStyle) : result.redactedText;
    if (await copy_text(text)) show_toast(guard ? "已复制脱敏文本（附带防改写提示）" : "已复制脱敏文本");
  }, [show_toast]);

  // An imported key takes the table's place; the queue is redacted again
  // against it, so its tokens count as used.
  const replace_mappings = useCallback((list: MappingEntry[]) => {
    live.current!.invalidate();
    covered.current = NOTHING_COVERED;
    set_table(list);
    if (lastRequest.current) live.current!.submit(lastRequest.current);
  }, []);

  const export_mappings = useCallback(() => mappings_for_export(table.current, newest.current), []);

  // Everything of the session, for "阅后即焚": numbering starts afresh.
  const clear_session = useCallback(() => {
    live.current!.invalidate();
    undo.current = null;
    lastRequest.current = null;
    setDocs([]);
    set_table([]);
    newest.current = [];
    set_answers(NOTHING_COVERED);
    setDiscoveredTerms([]);
    setActiveInferenceBackends([]);
    setModelWarnings([]);
    setDismissedSecrets({});
    setSessionTerms([]);
    setActiveDocId(null);
    setSelectedMapping(null);
  }, []);

  const pendingDocs = useMemo(
    () => pending_docs(docs, currentAnswered, requestsOut.shown),
    [docs, currentAnswered, requestsOut.shown],
  );

  return {
    docs,
    pendingDocs,
    setDocs,
    activeDocId,
    setActiveDocId,
    resultsMap,
    answeredText: currentAnswered,
    latestAnswered,
    mappings,
    replace_mappings,
    export_mappings,
    discoveredTerms,
    activeInferenceBackends,
    modelWarnings,
    modelRun,
    selectedMapping,
    setSelectedMapping,
    dismissedSecrets,
    sessionTerms,
    setSessionTerms,
    latestSessionTerms,
    latestDocs,
    latestActive,
    latestResults,
    latestMappings,
    requestBase,
    add_outcomes,
    onAddFiles,
    onZoneFiles,
    onBrowserDrop,
    onAddBlankDoc,
    onPasteQuickRedact,
    load_samples,
    onLoadSampleDocs,
    onRemoveDoc,
    onClearQueue,
    onSelectDoc,
    onToggleDocSelected,
    onToggleSelectAll,
    onUpdateDocContent,
    onConvertOfficeToPlainText,
    onDismissSecret,
    onCopyOriginal,
    onCopyRedacted,
    clear_session,
  };
}

export type Redaction = ReturnType<typeof useRedaction>;
