// The status bar: the security trigger, the mapping scope and size, and
// "阅后即焚".
export interface StatusBarProps {
  strictOffline: boolean;
  sharedMapping: boolean;
  mappingCount: number;
  onToggleSecurity: (e: MouseEvent) => void;
  onClearSession: () => void;
}

export function StatusBar(p: StatusBarProps) {
  return (
    <footer class="statusbar">
      <div class="statusbar-left">
        <button
          type="button"
          class={`security-trigger${p.strictOffline ? " strict" : ""}`}
          data-security-trigger=""
          onClick={p.onToggleSecurity}
        >
          <span class="dot" />
          {p.strictOffline ? "严格纯离线模式 · 零网络请求" : "文档处理纯本机离线 · 仅模型按需下载"}
        </button>
        <span class="statusbar-note">批量跨文档一致 · 单遍无损替换</span>
      </div>
      <div class="statusbar-right">
        <span data-testid="mapping-count">
          {p.sharedMapping ? "共享映射" : "独立映射"}：{p.mappingCount} 条
        </span>
        <button type="button" class="btn btn-danger-ghost" onClick={p.onClearSession}>
          阅后即焚
        </button>
      </div>
    </footer>
  );
}
