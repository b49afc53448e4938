// The desktop the page runs on, as its user agent names it, and the texts
// that name that desktop's keys and file manager.
export type Desktop = "mac" | "windows" | "linux";

export function desktop_of(userAgent: string): Desktop {
  if (/Mac/i.test(userAgent)) return "mac";
  if (/Linux|X11|CrOS/i.test(userAgent) && !/Android/i.test(userAgent)) return "linux";
  return "windows";
}

const current = (): Desktop => desktop_of(typeof navigator !== "undefined" ? navigator.userAgent ?? "" : "");

// The quick sheet's write-back button.
export function write_back_label(desktop: Desktop = current()): string {
  return desktop === "linux" ? "写回剪贴板 (Ctrl+Enter)" : "写回剪贴板 (⌘/Ctrl+Enter)";
}

// The text under "导出后自动打开所在文件夹".
export function reveal_folder_text(desktop: Desktop = current()): string {
  return desktop === "linux"
    ? "在文件管理器中高亮选中导出文件，方便直接拖拽分享。"
    : "在 macOS Finder 或 Windows 资源管理器中高亮选中导出文件，方便直接拖拽分享。";
}
