// "本地安全白盒": what this run of the program did with the network and with
// the user's data, at a glance. A pure view over the values the root hands it.
//
// The outbound requests the backend reports are listed whatever the current
// mode: requests made before strict offline mode was switched on did happen,
// and the panel must not hide them.
import type { SecurityStatus } from "../vocabulary/records";
import { engine_label, layer_segments, request_time } from "./security_logic";
import { useEscapeKey } from "./useEscapeKey";

export interface SecurityWhiteboxPopoverProps {
  open: boolean;
  strictOfflineMode: boolean;
  securityStatus: SecurityStatus;
  globalMappingCount: number;
  onClose: () => void;
  onOpenWalkthrough: () => void;
}

const LEGEND = [
  ["dict", "词库"],
  ["regex", "正则"],
  ["model", "模型"],
] as const;

export function SecurityWhiteboxPopover(p: SecurityWhiteboxPopoverProps) {
  // Bubble phase: a sheet open above the panel takes Escape first.
  useEscapeKey(p.open, p.onClose, false);

  if (!p.open) return null;
  const s = p.securityStatus;
  const strict = p.strictOfflineMode;
  const counts = s.lastLayerCounts;
  const total = counts.dictCount + counts.regexCount + counts.modelCount;
  const segments = layer_segments(counts);
  const gaps = Math.max(0, segments.length - 1);
  const engine = engine_label(s.activeModelName, s.activeBackend);
  const requests = s.recentOutboundRequests;
  const layerCount = { dict: counts.dictCount, regex: counts.regexCount, model: counts.modelCount };

  return (
    <div
      class="security-panel"
      role="dialog"
      aria-label="本地安全白盒"
      data-testid="security-panel"
      onClick={(e) => e.stopPropagation()}
    >
      <header class="security-head">
        <span class="security-title">本地安全白盒</span>
        <span class={`pill ${strict ? "pill-ok security-badge-strict" : "pill-muted"}`} data-testid="security-badge">
          {strict ? "纯离线" : "标准本地"}
        </span>
        <span class="spacer" />
        <button type="button" class="sheet-close" aria-label="关闭本地安全白盒" onClick={() => p.onClose()}>
          ×
        </button>
      </header>
      <dl class="security-rows">
        <div>
          <dt>本次会话外网请求</dt>
          <dd data-testid="security-request-count">{s.outboundRequestCount} 次</dd>
        </div>
        <div>
          <dt>当前运行模式</dt>
          <dd>{strict ? "严格纯离线模式（已阻断一切联网）" : "标准本地（文档零外传 · 仅按需联网）"}</dd>
        </div>
        <div>
          <dt>本地引擎与后端</dt>
          <dd class="security-engine" title={engine}>
            {engine}
          </dd>
        </div>
        <div>
          <dt>最近一次脱敏耗时</dt>
          <dd>{s.lastRedactDurationMs === null ? "尚无记录" : `${s.lastRedactDurationMs} ms`}</dd>
        </div>
        <div>
          <dt>会话映射钥匙</dt>
          <dd>{p.globalMappingCount} 条 · 仅驻留内存</dd>
        </div>
      </dl>
      {s.outboundRequestCount > 0 && requests.length > 0 && (
        <section class="security-outbound" data-testid="security-outbound">
          <div class="security-section-title">外网请求明细（仅含功能性请求，绝不含文档文本）</div>
          <ul class="security-requests">
            {requests.map((r, i) => (
              <li key={i}>
                <span class="security-purpose">{r.purpose}</span>
                <span class="security-domain" title={r.targetDomain}>
                  {r.targetDomain}
                </span>
                <span class="security-time">{request_time(r.timestamp)}</span>
              </li>
            ))}
          </ul>
        </section>
      )}
      <section class="security-layers">
        <div class="security-section-title">
          <span>最近一次三层命中占比</span>
          <span class="security-total">共 {total} 处</span>
        </div>
        <div class="layer-bar" data-testid="layer-bar">
          {segments.map((seg) => (
            <span
              key={seg.layer}
              class={`layer-seg layer-${seg.layer}`}
              style={{ width: `calc((100% - ${gaps}px) * ${seg.fraction.toFixed(6)})` }}
            />
          ))}
        </div>
        <div class="layer-legend">
          {LEGEND.map(([layer, name]) => (
            <span key={layer} class="layer-legend-item">
              <span class={`layer-swatch layer-${layer}`} />
              {name}
              <span class="layer-count">{layerCount[layer]}</span>
            </span>
          ))}
        </div>
      </section>
      <footer class="security-foot">
        <span class="security-note">文档内容全程仅在本地处理</span>
        <button
          type="button"
          class="btn btn-small"
          onClick={() => {
            p.onClose();
            // The panel goes: the walkthrough gives the focus back to the
            // status-bar control that opened the panel.
            document.querySelector<HTMLElement>("[data-security-trigger]")?.focus();
            p.onOpenWalkthrough();
          }}
        >
          查看 10 秒原理演练
        </button>
      </footer>
    </div>
  );
}
