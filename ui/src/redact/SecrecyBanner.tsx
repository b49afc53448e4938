// The warning shown above the workspace for a document with secrecy marks.
export function SecrecyBanner({ marks, onDismiss }: { marks: string[]; onDismiss: () => void }) {
  return (
    <div class="banner banner-danger" role="alert">
      <span class="banner-text">
        当前文档含密级标识（{marks.join("、")}）：已默认移出批量导出勾选，此类资料不推荐使用本工具，按规定不应发送至外部 AI。
      </span>
      <button type="button" class="btn" onClick={onDismiss}>
        知道了
      </button>
    </div>
  );
}
