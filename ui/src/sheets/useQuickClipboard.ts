// The quick clipboard sheet's live preview and write-back. While the sheet is
// open with a non-empty input, every change of the mode, the input, the
// redaction inputs or the quick mappings sends one request; only the newest
// answer is kept, and only while it answers what the sheet holds now: the
// write-back waits for it. Quick redactions leave the session's table alone; a
// written-back redaction with mappings becomes the quick mapping cache.
import { useCallback, useEffect, useMemo, useRef, useState } from "preact/hooks";
import { redact_batch, restore_batch, write_clipboard_text } from "../bridge/bridge";
import { LiveRequest } from "../shell/live_request";
import type { Overlays } from "../shell/useOverlays";
import type { ShowToast } from "../shell/useToast";
import { useLatest } from "../shell/use_latest";
import type { AppSettings } from "../vocabulary/defaults";
import type { DocRedactionResult, DocRestoreResult, MappingEntry, RedactBatchResult } from "../vocabulary/records";
import { guard_note } from "../vocabulary/vocabulary";
import { quick_mappings } from "./quick_logic";

export const QUICK_DOC = { id: "quick_clip", name: "剪贴板速脱.txt" };
export const QUICK_RESTORE_DOC_ID = "quick_clip_restore";

export interface QuickClipboardInputs {
  overlays: Overlays;
  settings: AppSettings;
  requestBase: object;
  sessionMappings: MappingEntry[];
  show_toast: ShowToast;
}

export function useQuickClipboard(i: QuickClipboardInputs) {
  const o = i.overlays;
  const mappings = useMemo(() => quick_mappings(i.sessionMappings, o.quickMappingCache), [i.sessionMappings, o.quickMappingCache]);
  const active = o.quickOpen && o.quickInput !== "";
  // The request for what the sheet holds now, and the request the shown
  // result answers: the result is written back only while they are one.
  const request = useMemo(
    () =>
      !active
        ? null
        : o.quickMode === "redact"
          ? { docs: [{ ...QUICK_DOC, content: o.quickInput }], ...i.requestBase }
          : [{ docId: QUICK_RESTORE_DOC_ID, aiText: o.quickInput, mappings, fuzzyConfirmed: true }],
    [active, o.quickMode, o.quickInput, i.requestBase, mappings],
  );
  const [answered, setAnswered] = useState<unknown>(null);
  const waiting = request !== null && answered !== request;
  const latest = useLatest({ ...i, mappings, waiting });

  const redactLive = useRef<LiveRequest<unknown, [RedactBatchResult, unknown]> | null>(null);
  const restoreLive = useRef<LiveRequest<unknown, [DocRestoreResult[], unknown]> | null>(null);
  if (redactLive.current === null) {
    redactLive.current = new LiveRequest<unknown, [RedactBatchResult, unknown]>(
      (req) => (redact_batch(req) as Promise<RedactBatchResult>).then((answer) => [answer, req]),
      ([answer, req]) => {
        latest.current.overlays.setQuickRedactResult(answer.results?.[0] ?? null);
        setAnswered(req);
      },
    );
    restoreLive.current = new LiveRequest<unknown, [DocRestoreResult[], unknown]>(
      (docs) => (restore_batch(docs as unknown[]) as Promise<DocRestoreResult[]>).then((answer) => [answer, docs]),
      ([answer, docs]) => {
        latest.current.overlays.setQuickRestoreResult(answer[0] ?? null);
        setAnswered(docs);
      },
    );
  }
  useEffect(
    () => () => {
      redactLive.current?.dispose();
      restoreLive.current?.dispose();
    },
    [],
  );

  useEffect(() => {
    if (!active || o.quickMode !== "redact") redactLive.current!.submit(null);
    if (!active || o.quickMode !== "restore") restoreLive.current!.submit(null);
    if (!active) {
      o.setQuickRedactResult(null);
      o.setQuickRestoreResult(null);
      return;
    }
    (o.quickMode === "redact" ? redactLive : restoreLive).current!.submit(request);
  }, [request]);

  const write_back = useCallback(async () => {
    const { overlays: ov, settings, show_toast, waiting: stale } = latest.current;
    // Before the answer to what the sheet holds, nothing is written: the
    // button says that it waits.
    if (ov.quickInput.trim() === "" || stale) return;
    try {
      if (ov.quickMode === "redact") {
        const r: DocRedactionResult | null = ov.quickRedactResult;
        if (!r) return;
        const text = settings.appendGuardPrompt ? r.redactedText + guard_note(settings.rules.placeholderStyle) : r.redactedText;
        await write_clipboard_text(text);
        if (r.mappings.length > 0) ov.setQuickMappingCache(r.mappings);
        ov.setQuickOpen(false);
        show_toast(`已写回脱敏文本至剪贴板（命中 ${r.mappings.length} 处，已缓存还原映射）`);
      } else {
        const r = ov.quickRestoreResult;
        if (!r) return;
        await write_clipboard_text(r.restoredText);
        ov.setQuickOpen(false);
        show_toast(`已写回还原终稿至剪贴板（还原 ${r.exactCount} 处）`);
      }
    } catch {
      // A refused write keeps the sheet open with its input, for another try.
    }
  }, []);

  return { mappings, write_back, waiting };
}
