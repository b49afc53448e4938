// Shown above the preview while the models ran degraded.
export function ModelWarningBanner({ warnings, onOpenSettings }: { warnings: string[]; onOpenSettings: () => void }) {
  return (
    <div class="banner banner-warn" role="alert">
      <div class="banner-text">
        <strong>离线模型推理已降级 · 请人工复核脱敏结果</strong>
        {warnings.map((w, i) => (
          <div key={i}>{w}</div>
        ))}
      </div>
      <button type="button" class="btn btn-small" onClick={onOpenSettings}>
        前往设置检查模型
      </button>
    </div>
  );
}
