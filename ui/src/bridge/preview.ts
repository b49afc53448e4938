// What the bridge answers when the page runs in an ordinary browser. The full
// emulated backend comes with the preview views; until then the commands that
// need it reject with an error object, as the preview's failures do.

type Handler = (payload: unknown) => void;
const listeners = new Map<string, Set<Handler>>();

export function unavailable<T>(command: string): Promise<T> {
  return Promise.reject(new Error(`浏览器预览暂不支持：${command}`));
}

export async function read_clipboard(): Promise<string> {
  try {
    return await navigator.clipboard.readText();
  } catch {
    return "";
  }
}

export async function write_clipboard(text: string): Promise<void> {
  await navigator.clipboard.writeText(text);
}

// In-page listener lists that the preview's simulations feed.
export function subscribe(event: string, handler: Handler): () => void {
  let set = listeners.get(event);
  if (!set) listeners.set(event, (set = new Set()));
  set.add(handler);
  return () => {
    set!.delete(handler);
  };
}

export function publish(event: string, payload: unknown): void {
  for (const h of listeners.get(event) ?? []) h(payload);
}
