// The page's own clipboard use goes through the web view's asynchronous
// clipboard interface; where the web view refuses it (an origin it does not
// count as secure), the desktop shell's clipboard commands stand in.
import { in_app_shell, read_clipboard_text, write_clipboard_text } from "../bridge/bridge";

export async function copy_text(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    if (!in_app_shell()) return false;
    return write_clipboard_text(text).then(
      () => true,
      () => false,
    );
  }
}

// A refusal or failure gives an empty text.
export async function paste_text(): Promise<string> {
  try {
    return await navigator.clipboard.readText();
  } catch {
    if (!in_app_shell()) return "";
    return read_clipboard_text().catch(() => "");
  }
}
