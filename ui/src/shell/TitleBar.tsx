// The title bar: brand, the three view tabs with their badges, and the
// global actions.
import brandMark from "../../public/assets/64x64.png";

export type View = "redact" | "restore" | "dict";

export interface TitleBarProps {
  activeView: View;
  queueLength: number;
  restoreQueueLength: number;
  fuzzyTotal: number;
  onSelectView: (view: View) => void;
  onQuickClipboard: () => void;
  onAddDocuments: () => void;
  onReplayOnboarding: () => void;
  onOpenContact: () => void;
  onOpenSettings: () => void;
}

// A badge's count: above 99 it reads "99+", so that the badge never grows
// past the room its tab keeps for it.
export function badge_count(n: number): string {
  return n > 99 ? "99+" : String(n);
}

export function TitleBar(p: TitleBarProps) {
  // A tab with a badge keeps the badge's room also while it is empty, so that
  // no tab moves when a badge comes, goes or changes.
  const tab = (view: View, label: string, badge: preact.ComponentChildren | undefined) => (
    <button
      type="button"
      role="tab"
      aria-selected={p.activeView === view}
      class={`seg-tab${p.activeView === view ? " active" : ""}`}
      onClick={() => p.onSelectView(view)}
    >
      <span>{label}</span>
      {badge !== undefined && <span class="tab-badge-slot">{badge}</span>}
    </button>
  );
  return (
    <header class="titlebar">
      <div class="titlebar-brand">
        <img class="brand-mark" src={brandMark} alt="" width={24} height={24} />
        <span class="titlebar-name">岑昕文档脱敏专家</span>
      </div>
      <nav class="seg-control" role="tablist" aria-label="主功能切换" data-tour="nav-tabs">
        {tab(
          "redact",
          "批量脱敏",
          <span class="tab-badge" title={`队列中共 ${p.queueLength} 份文档`}>
            {badge_count(p.queueLength)} 份
          </span>,
        )}
        {tab(
          "restore",
          "批量还原",
          p.restoreQueueLength > 0 &&
            (p.fuzzyTotal > 0 ? (
              <span class="tab-badge warn" title={`${p.fuzzyTotal} 处疑似被 AI 改写`}>
                {badge_count(p.fuzzyTotal)} 疑似
              </span>
            ) : (
              <span class="tab-badge ok">零残留</span>
            )),
        )}
        {tab("dict", "词库与白名单", undefined)}
      </nav>
      <div class="titlebar-actions">
        <button type="button" class="btn btn-ghost" title="从剪贴板极速脱敏或一键速还" onClick={p.onQuickClipboard}>
          剪贴板速脱
        </button>
        <button type="button" class="btn btn-ghost" onClick={p.onAddDocuments}>
          添加文档
        </button>
        <button type="button" class="btn btn-ghost" title="重看 5 步新手引导" onClick={p.onReplayOnboarding}>
          引导
        </button>
        <button type="button" class="btn btn-ghost" title="添加微信交流或关注公众号" onClick={p.onOpenContact}>
          联系我们
        </button>
        <button type="button" class="btn btn-ghost" onClick={p.onOpenSettings}>
          设置
        </button>
      </div>
    </header>
  );
}
