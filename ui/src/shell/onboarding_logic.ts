// The onboarding tour's steps and geometry, and the walkthrough's stages.
// Pure functions: the tour component measures the window and the target and
// asks these where the spotlight and the card go.

export type Placement = "right" | "left" | "bottom" | "top";

export interface TourStep {
  id: string;
  targetSelector: string;
  title: string;
  description: string;
  preferredPlacement: Placement;
}

const step = (id: string, preferredPlacement: Placement, title: string, description: string): TourStep => ({
  id,
  targetSelector: `[data-tour="${id}"]`,
  title,
  description,
  preferredPlacement,
});

export const TOUR_STEPS: TourStep[] = [
  step(
    "import",
    "right",
    "导入待脱敏文档",
    "将 Word、Excel、PDF、Markdown 或纯文本直接拖入此处，也可点击右上角「添加文档」批量导入待处理文件。",
  ),
  step(
    "rules-model",
    "bottom",
    "脱敏规则与离线模型",
    "按需勾选人名单位、证件联系、金额文号或技术内网规则；点击右侧入口可管理本机离线模型与加速策略，全程离线运行。",
  ),
  step(
    "preview",
    "left",
    "脱敏预览与逐项核对",
    "右侧实时展示脱敏结果。点击任意高亮占位符可核对原文，并一键「加入白名单」或「存为词库」，外发前务必人工复核。",
  ),
  step(
    "export",
    "right",
    "批量脱敏导出与复制",
    "勾选文档后点击「批量脱敏导出」可保留原格式批量输出；也可在右侧点击「复制当前份」，自动附带防改写提示发给外部 AI。",
  ),
  step(
    "nav-tabs",
    "bottom",
    "批量还原与词库管理",
    "外部 AI 润色完成后切到「批量还原」一键无损还原并拦截残留；在「词库与白名单」中可沉淀单位词库，随时可点右上角「引导」重看。",
  ),
];

export interface Rect {
  top: number;
  left: number;
  width: number;
  height: number;
}

export interface Size {
  width: number;
  height: number;
}

export const SPOTLIGHT_PADDING = 6;
export const CARD_GAP = 14;
export const CARD_MARGIN = 16;
export const CARD_WIDTH = 340;
export const INITIAL_CARD_SIZE: Size = { width: CARD_WIDTH, height: 210 };
export const MAX_MEASURE_RETRIES = 10;

// lo when hi is below lo, else v limited to lo..hi.
export function clamp(v: number, lo: number, hi: number): number {
  if (hi < lo) return lo;
  return Math.min(Math.max(v, lo), hi);
}

// The spotlight around a target's box (as getBoundingClientRect gives it),
// kept inside the window; null for a target without width or height.
export function spotlight_for(
  box: { top: number; left: number; right: number; bottom: number; width: number; height: number } | null,
  win: Size,
): Rect | null {
  if (box === null || box.width <= 0 || box.height <= 0) return null;
  const p = SPOTLIGHT_PADDING;
  const left = clamp(box.left - p, 4, win.width - 8);
  const top = clamp(box.top - p, 4, win.height - 8);
  const right = clamp(box.right + p, left + 8, win.width - 4);
  const bottom = clamp(box.bottom + p, top + 8, win.height - 4);
  return {
    top: Math.round(top),
    left: Math.round(left),
    width: Math.round(right - left),
    height: Math.round(bottom - top),
  };
}

export function card_width(windowWidth: number): number {
  return Math.min(CARD_WIDTH, windowWidth - 2 * CARD_MARGIN);
}

export interface CardPlacement {
  top: number;
  left: number;
  placement: Placement;
}

const SIDE_ORDER: Placement[] = ["right", "left", "bottom", "top"];

// Where the card goes beside the spotlight: the preferred side, else the
// first other side where it fits, else the side with the most free space,
// clamped inside the window.
export function place_onboarding_card(
  spot: Rect,
  cardW: number,
  cardH: number,
  winW: number,
  winH: number,
  preferred: Placement,
): CardPlacement {
  const R = spot.left + spot.width;
  const B = spot.top + spot.height;
  const m = CARD_MARGIN;
  const g = CARD_GAP;
  const sideTop = clamp(spot.top, m, winH - cardH - m);
  const sideLeft = clamp(spot.left + spot.width / 2 - cardW / 2, m, winW - cardW - m);
  const candidate = (side: Placement) => {
    switch (side) {
      case "right": {
        const left = R + g;
        return { side, top: sideTop, left, fits: left + cardW + m <= winW, space: winW - R - 30 };
      }
      case "left": {
        const left = spot.left - g - cardW;
        return { side, top: sideTop, left, fits: left >= m, space: spot.left - 30 };
      }
      case "bottom": {
        const top = B + g;
        return { side, top, left: sideLeft, fits: top + cardH + m <= winH, space: winH - B - 30 };
      }
      case "top": {
        const top = spot.top - g - cardH;
        return { side, top, left: sideLeft, fits: top >= m, space: spot.top - 30 };
      }
    }
  };
  const order = [preferred, ...SIDE_ORDER.filter((s) => s !== preferred)];
  const candidates = order.map(candidate);
  const fitting = candidates.find((c) => c.fits);
  if (fitting) return { top: Math.round(fitting.top), left: Math.round(fitting.left), placement: fitting.side };
  let best = candidates[0];
  for (const c of candidates) if (c.space > best.space) best = c;
  return {
    top: Math.round(clamp(best.top, m, winH - cardH - m)),
    left: Math.round(clamp(best.left, m, winW - cardW - m)),
    placement: best.side,
  };
}

// The card without a spotlight: centred in the window.
export function centred_card(cardW: number, cardH: number, winW: number, winH: number): CardPlacement {
  return { top: Math.round((winH - cardH) / 2), left: Math.round((winW - cardW) / 2), placement: "bottom" };
}

// ---- walkthrough ----------------------------------------------------------------

export interface WalkthroughStage {
  index: number;
  shortTitle: string;
  heading: string;
  summary: string;
  boundaryTag: string;
}

export const WALKTHROUGH_STAGES: WalkthroughStage[] = [
  {
    index: 0,
    shortTitle: "1. 原文在本地",
    heading: "敏感原文始终留在你的电脑里",
    boundaryTag: "仅本机内存",
    summary: "合同、纪要中的公司名、姓名与金额先在本地内存解析，不上传任何服务器。",
  },
  {
    index: 1,
    shortTitle: "2. 本地确定性替换",
    heading: "本地三层引擎替换为占位符，生成专属钥匙",
    boundaryTag: "原文与钥匙均未离开本机",
    summary: "L1 词库、L2 正则与 L3 本地模型将敏感信息确定性替换为统一占位符，同时生成仅存于本机的 .qmap 映射钥匙。",
  },
  {
    index: 2,
    shortTitle: "3. AI 仅见占位符",
    heading: "外部 AI 只能看到脱敏占位符，无法还原真实信息",
    boundaryTag: "外部 AI 侧零真实敏感词",
    summary: "将脱敏稿交给任意外部 AI 润色或总结，AI 保留占位符结构并返回改写结果。",
  },
  {
    index: 3,
    shortTitle: "4. 本地单遍还原",
    heading: "回到本机，用 .qmap 钥匙单遍无损填回原文",
    boundaryTag: "本地无损闭环",
    summary: "本地单遍扫描匹配占位符，瞬间还原真实单位、姓名与金额，避免链式污染且不留残留标记。",
  },
];

export const WALKTHROUGH_INTERVAL_MS = 2500;

// The play button's text: "暂停演示" while playing, "重新播放" when stopped on
// the last stage, else "继续播放".
export function play_button_label(stage: number, playing: boolean): string {
  if (playing) return "暂停演示";
  return stage >= WALKTHROUGH_STAGES.length - 1 ? "重新播放" : "继续播放";
}
