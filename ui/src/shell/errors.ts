// Rejections are plain strings from the backend, error objects from the preview.
export function message_of(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  return String(reason);
}
