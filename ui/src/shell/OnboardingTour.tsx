// The onboarding tour: a layer over the whole window with a spotlight on one
// marked element per step and a card that explains it. The spotlight is
// measured on display frames (retried while the target is missing or has no
// size), on resizes and on scrolls anywhere in the page.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import {
  INITIAL_CARD_SIZE,
  MAX_MEASURE_RETRIES,
  card_width,
  centred_card,
  place_onboarding_card,
  spotlight_for,
  type Rect,
  type Size,
  type TourStep,
} from "./onboarding_logic";
import { useModalFocus } from "./modal_focus";
import { useEscapeKey } from "./useEscapeKey";

export interface OnboardingTourProps {
  open: boolean;
  steps: TourStep[];
  stepIndex: number;
  onStepChange: (index: number) => void;
  onComplete: () => void;
  onSkip: () => void;
  onOpenWalkthrough?: () => void;
}

const window_size = (): Size =>
  typeof window === "undefined" ? { width: 1280, height: 800 } : { width: window.innerWidth, height: window.innerHeight };

export function OnboardingTour(p: OnboardingTourProps) {
  const [spot, setSpot] = useState<Rect | null>(null);
  const [cardSize, setCardSize] = useState<Size>(INITIAL_CARD_SIZE);
  const [win, setWin] = useState<Size>(window_size);
  const card = useRef<HTMLDivElement>(null);
  const primary = useRef<HTMLButtonElement>(null);
  const step = p.open ? p.steps[p.stepIndex] : undefined;
  // The card holds the keyboard from the primary button on; a step whose
  // focused button went away ("上一步" on the first) gives it back to that.
  useModalFocus(card, step !== undefined, () => primary.current);
  useLayoutEffect(() => {
    if (step && !card.current?.contains(document.activeElement)) primary.current?.focus();
  }, [p.stepIndex, step !== undefined]);

  useEffect(() => {
    if (!step) {
      setSpot(null);
      return;
    }
    const frames = new Set<number>();
    const frame = (fn: () => void) => {
      const id = requestAnimationFrame(() => {
        frames.delete(id);
        fn();
      });
      frames.add(id);
    };
    const measure = (): boolean => {
      const size = window_size();
      setWin(size);
      const target = document.querySelector(step.targetSelector);
      const next = spotlight_for(target ? target.getBoundingClientRect() : null, size);
      setSpot(next);
      return next !== null;
    };
    let retries = 0;
    const retry = () => {
      if (measure() || retries >= MAX_MEASURE_RETRIES) return;
      retries += 1;
      frame(retry);
    };
    if (!measure()) {
      retries = 1;
      frame(retry);
    }
    frame(measure);
    const again = () => void measure();
    window.addEventListener("resize", again);
    window.addEventListener("scroll", again, true);
    return () => {
      frames.forEach((id) => cancelAnimationFrame(id));
      frames.clear();
      window.removeEventListener("resize", again);
      window.removeEventListener("scroll", again, true);
    };
  }, [step]);

  useEscapeKey(step !== undefined, p.onSkip, true, card);

  // The card's rendered size feeds its placement.
  useLayoutEffect(() => {
    const box = card.current?.getBoundingClientRect();
    if (!box || box.width <= 0 || box.height <= 0) return;
    if (Math.abs(box.width - cardSize.width) > 1 || Math.abs(box.height - cardSize.height) > 1) {
      setCardSize({ width: Math.round(box.width), height: Math.round(box.height) });
    }
  });

  if (!step) return null;
  const n = p.stepIndex + 1;
  const total = p.steps.length;
  const last = n === total;
  const width = card_width(win.width);
  const place = spot
    ? place_onboarding_card(spot, width, cardSize.height, win.width, win.height, step.preferredPlacement)
    : centred_card(width, cardSize.height, win.width, win.height);

  return (
    <div
      class={`tour-layer${spot ? "" : " shaded"}`}
      role="dialog"
      aria-modal="true"
      aria-label={`新手引导第 ${n} 步：${step.title}`}
      data-testid="onboarding-tour"
      onClick={(e) => e.stopPropagation()}
    >
      {spot && (
        <>
          {/* The shade around the spotlight, in four pieces. */}
          <div class="tour-shade" style={{ top: 0, left: 0, right: 0, height: `${spot.top}px` }} />
          <div class="tour-shade" style={{ top: `${spot.top + spot.height}px`, left: 0, right: 0, bottom: 0 }} />
          <div
            class="tour-shade"
            style={{ top: `${spot.top}px`, left: 0, width: `${spot.left}px`, height: `${spot.height}px` }}
          />
          <div
            class="tour-shade"
            style={{
              top: `${spot.top}px`,
              left: `${spot.left + spot.width}px`,
              right: 0,
              height: `${spot.height}px`,
            }}
          />
          <div
            class="tour-spotlight"
            data-testid="tour-spotlight"
            style={{ top: `${spot.top}px`, left: `${spot.left}px`, width: `${spot.width}px`, height: `${spot.height}px` }}
          />
        </>
      )}
      <div
        ref={card}
        class="tour-card"
        data-placement={place.placement}
        style={{ top: `${place.top}px`, left: `${place.left}px`, width: `${width}px` }}
      >
        <div class="tour-card-head">
          <span class="pill pill-accent tour-count">
            {n} / {total}
          </span>
          <span class="tour-dots" aria-hidden="true">
            {p.steps.map((s, i) => (
              <span key={s.id} class={`tour-dot${i === p.stepIndex ? " current" : i < p.stepIndex ? " done" : ""}`} />
            ))}
          </span>
        </div>
        <div class="tour-title">{step.title}</div>
        <p class="tour-text">{step.description}</p>
        <div class="tour-actions">
          <button type="button" class="btn btn-ghost btn-small" onClick={() => p.onSkip()}>
            跳过引导
          </button>
          {p.onOpenWalkthrough && (
            <button type="button" class="btn btn-ghost btn-small" onClick={() => p.onOpenWalkthrough?.()}>
              10 秒原理演练
            </button>
          )}
          <span class="spacer" />
          {p.stepIndex > 0 && (
            <button type="button" class="btn btn-small" onClick={() => p.onStepChange(p.stepIndex - 1)}>
              上一步
            </button>
          )}
          <button
            ref={primary}
            type="button"
            class="btn btn-primary btn-small tour-primary"
            onClick={() => (last ? p.onComplete() : p.onStepChange(p.stepIndex + 1))}
          >
            {last ? "完成体验" : "下一步"}
          </button>
        </div>
      </div>
    </div>
  );
}
