// The tour's geometry and the security panel's derived values.
import assert from "node:assert/strict";
import { test } from "node:test";
import {
  card_width,
  centred_card,
  place_onboarding_card,
  play_button_label,
  spotlight_for,
  TOUR_STEPS,
  type Rect,
} from "../../../ui/src/shell/onboarding_logic";
import { engine_label, layer_segments, layer_shares, request_time } from "../../../ui/src/shell/security_logic";

const box = (left: number, top: number, width: number, height: number) => ({
  left,
  top,
  width,
  height,
  right: left + width,
  bottom: top + height,
});

test("tour steps point at their marked elements in order", () => {
  assert.deepEqual(
    TOUR_STEPS.map((s) => [s.targetSelector, s.preferredPlacement]),
    [
      ['[data-tour="import"]', "right"],
      ['[data-tour="rules-model"]', "bottom"],
      ['[data-tour="preview"]', "left"],
      ['[data-tour="export"]', "right"],
      ['[data-tour="nav-tabs"]', "bottom"],
    ],
  );
});

test("spotlight: padded, kept inside the window, none for a missing or empty target", () => {
  const win = { width: 1000, height: 700 };
  const cases: [string, ReturnType<typeof box> | null, Rect | null][] = [
    ["inside", box(100, 50, 200, 80), { top: 44, left: 94, width: 212, height: 92 }],
    ["fractions rounded", box(100.4, 50.6, 200.2, 80.3), { top: 45, left: 94, width: 212, height: 92 }],
    ["missing", null, null],
    ["no width", box(100, 50, 0, 80), null],
    ["no height", box(100, 50, 200, 0), null],
    // Spills over the top-left corner and the right edge.
    ["over the edges", box(-50, -20, 1200, 100), { top: 4, left: 4, width: 992, height: 82 }],
    // Below the visible part of a scrolled pane: clamped, at least 8 px each way.
    ["below the window", box(300, 900, 100, 40), { top: 692, left: 294, width: 112, height: 8 }],
    ["right of the window", box(1100, 100, 50, 50), { top: 94, left: 992, width: 8, height: 62 }],
  ];
  for (const [name, target, want] of cases) assert.deepEqual(spotlight_for(target, win), want, name);
});

test("card placement: preferred side, then right, left, bottom, top; else the roomiest side, clamped", () => {
  const W = 340;
  const H = 210;
  const cases: [string, Rect, number, number, Parameters<typeof place_onboarding_card>[5], object][] = [
    ["preferred right fits", { top: 100, left: 20, width: 300, height: 400 }, 1280, 800, "right",
      { top: 100, left: 334, placement: "right" }],
    ["top clamped to the margin", { top: 4, left: 20, width: 300, height: 400 }, 1280, 800, "right",
      { top: 16, left: 334, placement: "right" }],
    ["preferred left does not fit: right", { top: 100, left: 40, width: 300, height: 200 }, 1280, 800, "left",
      { top: 100, left: 354, placement: "right" }],
    ["wide target: bottom, centred under it", { top: 60, left: 20, width: 1240, height: 40 }, 1280, 800, "right",
      { top: 114, left: 470, placement: "bottom" }],
    ["left of a right-hand pane", { top: 100, left: 700, width: 560, height: 600 }, 1280, 800, "left",
      { top: 100, left: 346, placement: "left" }],
    ["only top fits", { top: 400, left: 10, width: 1260, height: 380 }, 1280, 800, "bottom",
      { top: 176, left: 470, placement: "top" }],
    // Nothing fits: the side with the most free space (bottom: 800-500-30),
    // clamped at least 16 px inside the window.
    ["nothing fits", { top: 250, left: 10, width: 1260, height: 250 }, 1280, 800, "right",
      { top: 514, left: 470, placement: "bottom" }],
    ["narrow window", { top: 100, left: 10, width: 330, height: 600 }, 360, 800, "right",
      { top: 574, left: 16, placement: "bottom" }],
  ];
  for (const [name, spot, ww, wh, pref, want] of cases) {
    assert.deepEqual(place_onboarding_card(spot, Math.min(W, card_width(ww)), H, ww, wh, pref), want, name);
  }
});

test("card width follows a narrow window; without a spotlight the card is centred", () => {
  assert.equal(card_width(1280), 340);
  assert.equal(card_width(372), 340);
  assert.equal(card_width(371), 339);
  assert.equal(card_width(300), 268);
  assert.deepEqual(centred_card(340, 211, 1280, 800), { top: 295, left: 470, placement: "bottom" });
});

test("walkthrough play button", () => {
  assert.deepEqual(
    [play_button_label(0, true), play_button_label(3, true), play_button_label(1, false), play_button_label(3, false)],
    ["暂停演示", "暂停演示", "继续播放", "重新播放"],
  );
});

test("layer shares and the bar's segments", () => {
  const c = (dictCount: number, regexCount: number, modelCount: number, lowConfidenceCount = 0) => ({
    dictCount,
    regexCount,
    modelCount,
    lowConfidenceCount,
  });
  const cases: [string, ReturnType<typeof c>, [number, number, number, number], [string, number][]][] = [
    ["nothing found: empty bar", c(0, 0, 0, 5), [0, 0, 0, 0], []],
    ["equal thirds", c(1, 1, 1), [3, 33, 33, 34], [["dict", 33 / 100], ["regex", 33 / 100], ["model", 34 / 100]]],
    // 4 % minimum for the two small ones, all shrunk so the bar stays full.
    ["minimum width", c(1, 1, 98), [100, 1, 1, 98], [["dict", 4 / 106], ["regex", 4 / 106], ["model", 98 / 106]]],
    ["one layer", c(0, 7, 0), [7, 0, 100, 0], [["regex", 1]]],
    // 12.5 and 87.5 both round up: 101 %, still exactly full.
    ["rounding past 100", c(1, 7, 0), [8, 13, 88, 0], [["dict", 13 / 101], ["regex", 88 / 101]]],
    ["low confidence takes no part", c(2, 0, 2, 9), [4, 50, 0, 50], [["dict", 0.5], ["model", 0.5]]],
  ];
  for (const [name, counts, [total, dict, regex, model], segments] of cases) {
    assert.deepEqual(layer_shares(counts), { total, dict, regex, model }, name);
    const got = layer_segments(counts);
    assert.deepEqual(got.map((s) => s.layer), segments.map(([l]) => l), name);
    got.forEach((s, i) => assert.ok(Math.abs(s.fraction - segments[i][1]) < 1e-9, `${name}: ${s.layer}`));
    if (got.length) assert.ok(Math.abs(got.reduce((a, s) => a + s.fraction, 0) - 1) < 1e-9, `${name}: full`);
  }
});

test("engine label and request time", () => {
  const labels: [string, string, string][] = [
    ["", "", "未启用模型（仅词库 + 正则）"],
    ["未启用模型", "CPU", "未启用模型（仅词库 + 正则）"],
    ["通用中文实体识别", "", "通用中文实体识别 · CPU"],
    ["通用中文实体识别", "DirectML", "通用中文实体识别 · DirectML"],
  ];
  for (const [name, backend, want] of labels) assert.equal(engine_label(name, backend), want);
  const times: [string, string][] = [
    ["2024-05-01T08:09:10Z", "08:09:10"],
    ["", ""],
    ["2024-05-01 08:09:10", "2024-05-01 08:09:10"],
    ["T1", "1"],
  ];
  for (const [stamp, want] of times) assert.equal(request_time(stamp), want, stamp);
});
