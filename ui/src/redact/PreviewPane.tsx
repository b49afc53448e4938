// The preview pane: the header with the inference badge, low-confidence
// navigation, layer counts and count; the redacted text with term capture
// (selection popover, token inspector); the discovered-terms bar; copying.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import type { ModelEntry } from "../vocabulary/defaults";
import type { DiscoveredTerm, DocRedactionResult, InferenceBackendInfo, MappingEntry } from "../vocabulary/records";
import { prefix_for_category, type MatchSource } from "../vocabulary/vocabulary";
import { modal_open } from "../shell/modal_focus";
import { Switch } from "../shell/Switch";
import { DiscoveredBar } from "./DiscoveredBar";
import { InferenceBadge } from "./InferenceBadge";
import { LayerChips } from "./LayerChips";
import { ModelWarningBanner } from "./ModelWarningBanner";
import { layer_counts, low_confidence_indexes, next_token_segment, step_position } from "./preview_logic";
import { PreviewSurface } from "./PreviewSurface";
import { PENDING_TEXT } from "./pending";
import { SelectionPopover } from "./SelectionPopover";
import { popover_position, validate_selection_term, type PopoverPlace } from "./term_capture";
import { TokenInspector } from "./TokenInspector";
import { key_name } from "../shell/keys";

export interface PreviewPaneProps {
  activeDocId: string | null;
  result: DocRedactionResult | null;
  // An answer for the document's text is awaited.
  pending: boolean;
  models: ModelEntry[];
  activeInferenceBackends: InferenceBackendInfo[];
  modelWarnings: string[];
  selectedMapping: MappingEntry | null;
  sharedMapping: boolean;
  discoveredTerms: DiscoveredTerm[];
  autoAddModelTerms: boolean;
  appendGuardPrompt: boolean;
  onSelectToken: (entry: MappingEntry | null) => void;
  onAddToWhitelist: (text: string) => void;
  onSaveModelTermToDict: (text: string, character: string) => void;
  onQuickAddSelectionTerm: (term: string, character: string) => void;
  onQuickSessionRedactTerm: (term: string) => void;
  onOpenDiscoverSheet: () => void;
  onAddAllDiscovered: () => void;
  onOpenModelSettings: () => void;
  onToggleAppendGuard: (on: boolean) => void;
  onCopyRedacted: () => void;
}

// Room the popover's "more" menu needs below it (six rows and margins).
const MORE_MENU_HEIGHT = 190;

// The inspector's distance from the bottom of the preview body.
const INSPECTOR_BOTTOM = 54;

interface Popover {
  term: string;
  place: PopoverPlace;
}

function inside_token(node: Node | null): boolean {
  const el = node instanceof Element ? node : node?.parentElement;
  return !!el?.closest(".tok");
}

// Identifies a selection by its ends, to tell whether it is still the same one.
const nodeIds = new WeakMap<Node, number>();
let lastNodeId = 0;
function node_id(n: Node | null): number {
  if (!n) return 0;
  let id = nodeIds.get(n);
  if (id === undefined) nodeIds.set(n, (id = ++lastNodeId));
  return id;
}
function selection_key(sel: Selection | null): string | null {
  if (!sel || sel.rangeCount === 0 || sel.isCollapsed) return null;
  return `${node_id(sel.anchorNode)}:${sel.anchorOffset}-${node_id(sel.focusNode)}:${sel.focusOffset}`;
}

function is_typing_target(el: EventTarget | null): boolean {
  return el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement || el instanceof HTMLSelectElement;
}

export function PreviewPane(p: PreviewPaneProps) {
  const [filter, setFilter] = useState<MatchSource | null>(null);
  const [position, setPosition] = useState(-1);
  const [popover, setPopover] = useState<Popover | null>(null);
  const [moreOpen, setMoreOpen] = useState(false);
  // The "more" menu opens upward when below the popover there is no room for it.
  const [menuUp, setMenuUp] = useState(false);
  const [category, setCategory] = useState("词");
  // The inspector goes to the pane's top when at its bottom it would cover
  // the token it shows; `reveal` asks for that check after the next render.
  const [inspectorAtTop, setInspectorAtTop] = useState(false);
  const [reveal, setReveal] = useState(0);
  // A token to show: its element, or the index of its segment when its line
  // may not be drawn yet (the preview draws only the lines near the view).
  const revealTarget = useRef<{ el: Element | null; seg?: number; centre: boolean; focus?: boolean } | null>(null);
  // The segment whose line stays drawn wherever the view is: the one last revealed.
  const [keepSegment, setKeepSegment] = useState(-1);
  const pressedToken = useRef<Element | null>(null);
  const paneRef = useRef<HTMLDivElement>(null);
  const surfaceRef = useRef<HTMLDivElement>(null);

  const segments = p.result?.segments ?? [];
  const lowList = low_confidence_indexes(segments);

  // Another document: the view state starts afresh.
  useEffect(() => {
    setFilter(null);
    setPosition(-1);
    setKeepSegment(-1);
    setPopover(null);
    setMoreOpen(false);
  }, [p.activeDocId]);

  // The inspector's category follows the token under inspection.
  const selectedToken = p.selectedMapping?.token ?? null;
  useEffect(() => {
    if (p.selectedMapping) setCategory(prefix_for_category(p.selectedMapping.category));
  }, [selectedToken]);

  const close_popover = () => {
    setPopover(null);
    setMoreOpen(false);
  };

  const open_token = (
    entry: MappingEntry,
    target: { el: Element | null; seg?: number; centre: boolean } = { el: pressedToken.current, centre: false },
  ) => {
    close_popover();
    revealTarget.current = target;
    setReveal((n) => n + 1);
    p.onSelectToken(entry);
  };
  // One identity for the whole life of the pane, so unchanged lines of the preview are not rendered again.
  const openRef = useRef(open_token);
  openRef.current = open_token;
  const stable_open_token = useCallback((entry: MappingEntry) => openRef.current(entry), []);

  const step = (dir: 1 | -1) => {
    if (lowList.length === 0) return;
    const next = step_position(position, dir, lowList.length);
    setPosition(next);
    const seg = segments[lowList[next]];
    if (seg && seg.kind === "token") {
      setKeepSegment(lowList[next]);
      open_token(
        { token: seg.token, orig: seg.orig, category: seg.category, source: seg.source, confidence: seg.confidence },
        { el: null, seg: lowList[next], centre: true },
      );
    }
  };

  // Moves the focus to the token of segment `index`, drawing its line first.
  const focus_segment = (index: number) => {
    setKeepSegment(index);
    revealTarget.current = { el: null, seg: index, centre: false, focus: true };
    setReveal((n) => n + 1);
  };

  // A token reached by stepping is scrolled to the middle of the room above
  // the inspector; one that stays under the inspector sends it to the top.
  useLayoutEffect(() => {
    const target = revealTarget.current;
    revealTarget.current = null;
    const body = paneRef.current;
    const surface = surfaceRef.current;
    if (target && target.seg !== undefined) target.el = surface?.querySelector(`[data-seg-idx="${target.seg}"]`) ?? null;
    if (target?.focus) {
      const el = target.el as HTMLElement | null;
      el?.focus({ preventScroll: true });
      el?.scrollIntoView({ block: "nearest" });
      return;
    }
    const inspector = body?.querySelector<HTMLElement>(".token-inspector");
    if (!target || !body || !surface || !inspector || !target.el?.isConnected) {
      setInspectorAtTop(false);
      return;
    }
    const bodyBox = body.getBoundingClientRect();
    const inspectorBottom = bodyBox.bottom - INSPECTOR_BOTTOM;
    const freeBottom = inspectorBottom - inspector.offsetHeight - 8;
    let box = target.el.getBoundingClientRect();
    if (target.centre) {
      surface.scrollTop += box.top - ((bodyBox.top + freeBottom) / 2 - box.height / 2);
      box = target.el.getBoundingClientRect();
    }
    setInspectorAtTop(box.bottom > freeBottom && box.top < inspectorBottom);
  }, [reveal]);
  useEffect(() => {
    if (!p.selectedMapping) setInspectorAtTop(false);
  }, [p.selectedMapping]);
  const stepRef = useRef(step);
  stepRef.current = step;

  // ↑/↓ walk the low-confidence list anywhere on the page, outside inputs.
  const hasLow = lowList.length > 0;
  useEffect(() => {
    if (!hasLow) return;
    const onKey = (e: KeyboardEvent) => {
      if (key_name(e) !== "ArrowDown" && key_name(e) !== "ArrowUp") return;
      if (e.metaKey || e.ctrlKey || e.altKey || is_typing_target(document.activeElement) || modal_open()) return;
      e.preventDefault();
      stepRef.current(key_name(e) === "ArrowDown" ? 1 : -1);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [hasLow]);

  // Escape closes the inspector (a sheet or the popover above it takes the key
  // first); a focus inside it goes back to the token it showed.
  const inspecting = p.selectedMapping !== null;
  useEffect(() => {
    if (!inspecting) return;
    const onKey = (e: KeyboardEvent) => {
      if (key_name(e) !== "Escape" || e.defaultPrevented || modal_open()) return;
      const body = paneRef.current;
      const inspector = body?.querySelector(".token-inspector");
      const back = inspector?.contains(document.activeElement) || surfaceRef.current?.contains(document.activeElement);
      const token = surfaceRef.current?.querySelector<HTMLElement>(".tok.selected");
      e.preventDefault();
      p.onSelectToken(null);
      if (back) (token ?? surfaceRef.current)?.focus();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [inspecting]);

  // ←/→ move the focus between the tokens of the preview; Enter or Space opens
  // the focused one in the inspector.
  const on_surface_key = (e: KeyboardEvent) => {
    const surface = surfaceRef.current;
    if (!surface || e.metaKey || e.ctrlKey || e.altKey) return;
    const target = e.target instanceof HTMLElement ? e.target : null;
    if (key_name(e) === "ArrowRight" || key_name(e) === "ArrowLeft") {
      const next = next_token_segment(
        segments,
        target?.classList.contains("tok") ? Number(target.dataset.segIdx) : -1,
        key_name(e) === "ArrowRight" ? 1 : -1,
      );
      if (next < 0) return;
      e.preventDefault();
      focus_segment(next);
      return;
    }
    if ((key_name(e) === "Enter" || key_name(e) === " ") && target?.classList.contains("tok")) {
      const seg = segments[Number(target.dataset.segIdx)];
      if (!seg || seg.kind !== "token") return;
      e.preventDefault();
      const entry: MappingEntry = { token: seg.token, orig: seg.orig, category: seg.category, source: seg.source };
      if (typeof seg.confidence === "number") entry.confidence = seg.confidence;
      open_token(entry, { el: target, centre: false });
    }
  };

  // The selection whose popover Escape closed: the key-up that follows, or any
  // later one, must not open it again while that selection stands.
  const dismissed = useRef<string | null>(null);

  // The popover goes when the selection does, and on Escape: from the render
  // that opens it on, so that a key pressed as soon as it shows is not lost.
  useLayoutEffect(() => {
    if (!popover) return;
    const onSelection = () => {
      const sel = document.getSelection();
      if (!sel || sel.isCollapsed || sel.rangeCount === 0) close_popover();
    };
    const onKey = (e: KeyboardEvent) => {
      if (key_name(e) !== "Escape") return;
      dismissed.current = selection_key(document.getSelection());
      close_popover();
    };
    document.addEventListener("selectionchange", onSelection);
    window.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("selectionchange", onSelection);
      window.removeEventListener("keydown", onKey);
    };
  }, [popover]);

  const recompute_popover = () => {
    if (dismissed.current !== null && dismissed.current === selection_key(document.getSelection())) return close_popover();
    dismissed.current = null;
    const surface = surfaceRef.current;
    const pane = paneRef.current;
    const sel = document.getSelection();
    if (!surface || !pane || !sel || sel.isCollapsed || sel.rangeCount === 0) return close_popover();
    const range = sel.getRangeAt(0);
    if (!surface.contains(range.startContainer) || !surface.contains(range.endContainer)) return close_popover();
    if (inside_token(range.startContainer) || inside_token(range.endContainer)) return close_popover();
    if (Array.from(surface.querySelectorAll(".tok")).some((t) => range.intersectsNode(t))) return close_popover();
    const term = validate_selection_term(sel.toString());
    if (term === null) return close_popover();
    const box = range.getBoundingClientRect();
    if (box.width === 0 && box.height === 0) return close_popover();
    const paneBox = pane.getBoundingClientRect();
    const place = popover_position(
      {
        left: box.left - paneBox.left,
        right: box.right - paneBox.left,
        top: box.top - paneBox.top,
        bottom: box.bottom - paneBox.top,
      },
      paneBox.width,
    );
    setMoreOpen(false);
    p.onSelectToken(null);
    setPopover({ term, place });
  };

  const choose = (action: () => void) => {
    close_popover();
    document.getSelection()?.removeAllRanges();
    action();
  };

  const counts = p.result ? layer_counts(p.result) : null;
  const mappingCount = p.result?.mappings.length ?? 0;

  return (
    <section class="pane preview-pane" aria-label="脱敏预览" data-tour="preview">
      <header class="pane-header">
        <span class="pane-title preview-title">
          脱敏预览<span class="pane-title-hint">（点击标记核对 · 划选漏词入库）</span>
        </span>
        <span class="pane-meta preview-meta">
          <InferenceBadge backends={p.activeInferenceBackends} models={p.models} />
          {lowList.length > 0 && (
            <button
              type="button"
              class="btn btn-small low-conf-nav-btn"
              title="逐条核对低置信度模型识别项（支持 ↑/↓ 键跳转）"
              onClick={() => step(1)}
            >
              {position < 0 ? `下一处待核对 (${lowList.length})` : `下一处待核对 (${position + 1}/${lowList.length})`}
            </button>
          )}
          {counts && mappingCount > 0 && <LayerChips counts={counts} filter={filter} onFilter={setFilter} />}
          {p.pending && (
            <span class="pending-sign" data-pending="" role="status">
              {PENDING_TEXT}
            </span>
          )}
          <span class="preview-count">本份识别 {mappingCount} 处</span>
        </span>
      </header>
      {p.modelWarnings.length > 0 && (
        <ModelWarningBanner warnings={p.modelWarnings} onOpenSettings={p.onOpenModelSettings} />
      )}
      <div class="preview-body" ref={paneRef}>
        <div
          class="preview-surface"
          ref={surfaceRef}
          data-testid="preview-surface"
          tabIndex={0}
          onKeyDown={on_surface_key}
          onMouseUp={recompute_popover}
          onKeyUp={recompute_popover}
          onScroll={close_popover}
          onMouseDown={(e) => {
            pressedToken.current = e.target instanceof Element ? e.target.closest(".tok") : null;
          }}
          onClick={() => {
            p.onSelectToken(null);
            const sel = document.getSelection();
            if (!sel || sel.isCollapsed) close_popover();
          }}
        >
          {p.result ? (
            <PreviewSurface
              key={p.activeDocId}
              scroller={surfaceRef}
              keepSegment={keepSegment}
              segments={segments}
              selectedToken={selectedToken}
              filter={filter}
              onSelectToken={stable_open_token}
            />
          ) : (
            <span class="surface-empty">{p.pending ? PENDING_TEXT : "请在左侧选择、拖入或粘贴文档。"}</span>
          )}
        </div>
        {popover && (
          <SelectionPopover
            term={popover.term}
            place={popover.place}
            moreOpen={moreOpen}
            menuUp={menuUp}
            onToggleMore={() => {
              const body = paneRef.current?.getBoundingClientRect();
              const box = paneRef.current?.querySelector(".selection-popover")?.getBoundingClientRect();
              if (body && box) {
                const below = body.bottom - box.bottom;
                setMenuUp(below < MORE_MENU_HEIGHT && box.top - body.top > below);
              }
              setMoreOpen((o) => !o);
            }}
            onChoose={(c) => choose(() => p.onQuickAddSelectionTerm(popover.term, c))}
            onSessionOnly={() => choose(() => p.onQuickSessionRedactTerm(popover.term))}
          />
        )}
        {p.selectedMapping && (
          <TokenInspector
            entry={p.selectedMapping}
            sharedMapping={p.sharedMapping}
            category={category}
            onCategory={setCategory}
            onAddToWhitelist={p.onAddToWhitelist}
            onSaveToDict={p.onSaveModelTermToDict}
            onClose={() => p.onSelectToken(null)}
            atTop={inspectorAtTop}
          />
        )}
      </div>
      {p.discoveredTerms.length > 0 && !p.autoAddModelTerms && (
        <DiscoveredBar terms={p.discoveredTerms} onOpenSheet={p.onOpenDiscoverSheet} onAddAll={p.onAddAllDiscovered} />
      )}
      <footer class="pane-footer">
        <Switch label="复制附带防改写提示" checked={p.appendGuardPrompt} onChange={p.onToggleAppendGuard} />
        <button type="button" class="btn btn-small btn-primary" disabled={!p.result} onClick={p.onCopyRedacted}>
          复制当前份
        </button>
      </footer>
    </section>
  );
}
