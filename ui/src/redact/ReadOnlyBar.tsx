// The bar over the editor of a loaded Word or Excel file: such a file is
// exported by rebuilding it from its source, so its text is read-only until
// it becomes a plain-text copy.
export function ReadOnlyBar({ onConvert }: { onConvert: () => void }) {
  return (
    <div class="readonly-bar">
      <span>原格式文件默认只读，导出时直接按原 XML 结构安全替换</span>
      <button type="button" class="btn btn-small" onClick={onConvert}>
        转为纯文本副本编辑
      </button>
    </div>
  );
}
