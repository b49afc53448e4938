// The disclaimer line above the status bar, always shown.
export function DisclaimerBar({ onOpen }: { onOpen: () => void }) {
  return (
    <div class="disclaimer-bar">
      <span class="pill pill-warn">免责声明</span>
      <span class="disclaimer-text">
        本工具仅作本地辅助脱敏，无法保证 100% 识别；外发或提交外部 AI 前请务必人工复核；涉密及禁出网资料不推荐使用本工具。
      </span>
      <button type="button" class="btn btn-link" onClick={onOpen}>
        查看完整声明
      </button>
    </div>
  );
}
