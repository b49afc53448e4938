// The page's own clipboard use. Writes go through the web view's
// asynchronous clipboard interface, with the desktop shell's command standing
// in where the web view refuses it. Reads inside the desktop shell use the
// shell's command: WebKitGTK answers a script's clipboard read with a paste
// prompt of its own, where the user expects the text at once.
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
  if (in_app_shell()) return read_clipboard_text().catch(() => "");
  try {
    return await navigator.clipboard.readText();
  } catch {
    return "";
  }
}
