// "联系我们": two contact codes with a few lines of text.
//
// The pictures belong to the deployment. This build draws a neutral
// placeholder for each (an SVG made here, shown as a data address), so no
// binary image is kept with the sources; a deployment swaps in its own.
import { Sheet } from "../sheets/Sheet";

// A square placeholder in the look of a two-dimensional code: three corner
// marks and a fixed pseudo-random module pattern from `seed`, with a label.
export function placeholder_code_svg(seed: number, label: string): string {
  const n = 25;
  let state = seed >>> 0 || 1;
  const next = () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state >>> 24;
  };
  const inFinder = (x: number, y: number) =>
    (x < 8 && y < 8) || (x >= n - 8 && y < 8) || (x < 8 && y >= n - 8);
  let cells = "";
  for (let y = 0; y < n; y++) {
    for (let x = 0; x < n; x++) {
      const bit = next() & 1;
      if (!inFinder(x, y) && bit && !(x > 8 && x < 16 && y > 10 && y < 14)) cells += `M${x} ${y}h1v1h-1z`;
    }
  }
  const finder = (x: number, y: number) =>
    `<rect x="${x}" y="${y}" width="7" height="7" fill="#111"/>` +
    `<rect x="${x + 1}" y="${y + 1}" width="5" height="5" fill="#fff"/>` +
    `<rect x="${x + 2}" y="${y + 2}" width="3" height="3" fill="#111"/>`;
  const svg =
    `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${n} ${n}" shape-rendering="crispEdges">` +
    `<rect width="${n}" height="${n}" fill="#fff"/><path d="${cells}" fill="#111"/>` +
    finder(0, 0) +
    finder(n - 7, 0) +
    finder(0, n - 7) +
    `<rect x="8.5" y="10.5" width="8" height="4" rx=".6" fill="#fff" stroke="#111" stroke-width=".2"/>` +
    `<text x="12.5" y="13.2" font-size="2" text-anchor="middle" fill="#111" font-family="sans-serif">${label}</text>` +
    `</svg>`;
  return `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;
}

const WECHAT_CODE = placeholder_code_svg(430, "微信");
const ACCOUNT_CODE = placeholder_code_svg(414, "公众号");

export interface ContactSheetProps {
  open: boolean;
  onClose: () => void;
}

function ContactCard(p: { badge: string; badgeClass: string; src: string; alt: string; title: string; text: string }) {
  return (
    <div class="contact-card">
      <span class={`pill ${p.badgeClass}`}>{p.badge}</span>
      <div class="contact-frame">
        <img src={p.src} alt={p.alt} />
      </div>
      <div class="contact-title">{p.title}</div>
      <div class="contact-text">{p.text}</div>
    </div>
  );
}

export function ContactSheet(p: ContactSheetProps) {
  if (!p.open) return null;
  return (
    <Sheet
      title="联系我们"
      onClose={p.onClose}
      width={580}
      testId="contact-sheet"
      closeLabel="关闭联系我们弹窗"
      footer={
        <button type="button" class="btn btn-primary" onClick={() => p.onClose()}>
          关闭
        </button>
      }
    >
      <p class="contact-lead">使用过程中有任何问题、功能建议或交流想法，欢迎随时扫码联系。</p>
      <div class="contact-codes">
        <ContactCard
          badge="微信交流"
          badgeClass="pill-ok"
          src={WECHAT_CODE}
          alt="个人微信二维码"
          title="扫码加微信交流"
          text="反馈使用体验、提出改进建议，或交流本地离线脱敏场景"
        />
        <ContactCard
          badge="微信公众号"
          badgeClass="pill-accent"
          src={ACCOUNT_CODE}
          alt="微信公众号二维码"
          title="关注我的公众号"
          text="获取最新 AI 资讯、工具和实战经验"
        />
      </div>
    </Sheet>
  );
}
