// The gate bar: how much was restored, and whether suspected marks still block the export.
export interface GateBarProps {
  docCount: number;
  exact: number;
  fuzzy: number;
  activeHasFuzzy: boolean;
  onConfirmCurrent: () => void;
  onConfirmAll: () => void;
  onExportKey: () => void;
}

export function GateBar(p: GateBarProps) {
  const keyButton = (
    <button type="button" class="btn btn-small" onClick={p.onExportKey}>
      导出统一还原钥匙 (.qmap)
    </button>
  );
  if (p.fuzzy > 0) {
    return (
      <div class="gate-bar warn" role="status">
        <span class="gate-text">
          共 {p.docCount} 份文档：已精准还原 {p.exact} 处 · 发现 {p.fuzzy} 处疑似被 AI 改写标记
        </span>
        <span class="gate-actions">
          {p.activeHasFuzzy && (
            <button type="button" class="btn btn-small" onClick={p.onConfirmCurrent}>
              确认当前文档疑似项
            </button>
          )}
          <button type="button" class="btn btn-small btn-warn" onClick={p.onConfirmAll}>
            全部文档一键确认
          </button>
          {keyButton}
        </span>
      </div>
    );
  }
  return (
    <div class="gate-bar ok" role="status">
      <span class="gate-text">
        共 {p.docCount} 份文档：已精准还原 {p.exact} 处 · 全部零残留 · 可放心批量发稿
      </span>
      <span class="gate-actions">{keyButton}</span>
    </div>
  );
}
