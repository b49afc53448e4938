// Rejections are plain strings from the backend, error objects from the preview.
export function message_of(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

// A parser's refusal for a one-line message: the lines that quote the source
// and point at it with a caret are dropped, and the position the refusal's
// first line names goes after the reason ("…: 原因（第 3 行，第 5 列）").
export function one_line_error(text: string): string {
  const lines = text.split(/\r?\n/);
  const first = lines[0] ?? "";
  const at = /^(.*?)TOML parse error at line (\d+), column (\d+)\s*$/.exec(first);
  if (!at) return first.trim();
  // After the quoted source line and the caret line comes the reason.
  const caret = lines.findIndex((l, i) => i > 0 && /^\s*\|\s*\^\s*$/.test(l));
  const reason = lines.slice(caret > 0 ? caret + 1 : 1).find((l) => l.trim() !== "" && !/^\s*\d*\s*\|/.test(l))?.trim() ?? "";
  const head = at[1].trim();
  return `${head}${head && reason ? " " : ""}${reason}（第 ${at[2]} 行，第 ${at[3]} 列）`;
}
