// The banner offering a downloaded update.
export interface UpdateBannerProps {
  version: string;
  installing: boolean;
  onInstall: () => void;
  onDismiss: () => void;
}

export function UpdateBanner(p: UpdateBannerProps) {
  return (
    <div class="update-banner" role="region" aria-label="新版本就绪">
      <span class="pill pill-accent">新版本就绪</span>
      <span class="update-banner-text">发现新版本 v{p.version} 并已下载就绪</span>
      <button type="button" class="btn btn-primary" disabled={p.installing} onClick={p.onInstall}>
        {p.installing ? "正在重启更新…" : "立即重启更新"}
      </button>
      <button type="button" class="btn" onClick={p.onDismiss}>
        稍后
      </button>
    </div>
  );
}
