// The token inspector: what a token replaced, and the decisions about it.
import type { MappingEntry } from "../vocabulary/records";
import {
  CATEGORY_KEYS,
  CATEGORY_LABEL,
  CATEGORY_PREFIX,
  MORE_CATEGORIES,
  PRIMARY_CATEGORIES,
  SOURCE_INFO,
} from "../vocabulary/vocabulary";
import { percent } from "./preview_logic";

const ORDERED = [...PRIMARY_CATEGORIES.map((c) => c.key), ...MORE_CATEGORIES].filter((k) => CATEGORY_KEYS.includes(k));

export interface TokenInspectorProps {
  entry: MappingEntry;
  sharedMapping: boolean;
  category: string;
  onCategory: (character: string) => void;
  onAddToWhitelist: (text: string) => void;
  onSaveToDict: (text: string, character: string) => void;
  onClose: () => void;
  // Drawn at the pane's top instead of its bottom, off the token it shows.
  atTop?: boolean;
}

export function TokenInspector(p: TokenInspectorProps) {
  const { entry } = p;
  const info = SOURCE_INFO[entry.source];
  return (
    <div
      class={`token-inspector${p.atTop ? " at-top" : ""}`}
      role="dialog"
      aria-label="标记核对"
      onClick={(e) => e.stopPropagation()}
      onMouseUp={(e) => e.stopPropagation()}
    >
      <div class="inspector-head">
        <span class={`tok source-${entry.source}`}>{entry.token}</span>
        <span class="inspector-source">
          {info?.longLabel ?? entry.source}
          {typeof entry.confidence === "number" ? ` · 置信度 ${percent(entry.confidence)}%` : ""}
        </span>
        <button type="button" class="btn btn-small inspector-close" onClick={p.onClose}>
          关闭
        </button>
      </div>
      <div class="inspector-orig">{entry.orig}</div>
      <div class="inspector-scope">作用域：{p.sharedMapping ? "跨文档共享映射" : "当前文档独立映射"}</div>
      <div class="inspector-actions">
        <button type="button" class="btn btn-small" onClick={() => p.onAddToWhitelist(entry.orig)}>
          加入白名单
        </button>
        {entry.source === "model" && (
          <>
            <select
              aria-label="词库分类"
              class="select-small"
              value={p.category}
              onChange={(e) => p.onCategory(e.currentTarget.value)}
            >
              {ORDERED.map((k) => (
                <option key={k} value={CATEGORY_PREFIX[k]}>
                  {CATEGORY_LABEL[k]}（{CATEGORY_PREFIX[k]}）
                </option>
              ))}
            </select>
            <button type="button" class="btn btn-small btn-primary" onClick={() => p.onSaveToDict(entry.orig, p.category)}>
              存为词库
            </button>
          </>
        )}
      </div>
    </div>
  );
}
