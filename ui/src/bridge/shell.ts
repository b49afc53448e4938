// The desktop shell's page-side object and the thin layer over it: invoking a
// command, subscribing to an event, the native open dialog. The shell injects
// `window.__TR_SHELL__` before the page's scripts run; a page opened in an
// ordinary browser has none.
//
// Rejections are plain strings: the backend's error text (or the shell's own
// refusal, such as "Command plugin:window|set_title not allowed by ACL").

import { join_answer_parts, type AnswerInParts } from "./answer_parts";

export interface ShellBridge {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  // The same with the arguments already written as JSON text (an object).
  invokeJson?(cmd: string, argsJson: string): Promise<unknown>;
  // The same, the answer sent in parts (answer_parts.ts) that the page takes
  // in one at a time.
  invokeInParts?(cmd: string, argsJson: string): Promise<AnswerInParts>;
  // Resolves, once the shell has accepted the subscription, to its release function.
  listen(event: string, handler: (payload: unknown) => void): Promise<() => Promise<void>>;
}

declare global {
  interface Window {
    __TR_SHELL__?: ShellBridge;
  }
}

// Checked afresh at every call: never cached.
export function in_app_shell(): boolean {
  return typeof window !== "undefined" && window.__TR_SHELL__ != null;
}

function shell(): ShellBridge {
  const s = typeof window !== "undefined" ? window.__TR_SHELL__ : undefined;
  if (!s) throw new Error("desktop shell not present");
  return s;
}

export function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return shell().invoke(cmd, args) as Promise<T>;
}

// `invoke` with arguments already written as JSON text, for requests that
// carry large parts the caller has written once and keeps.
export function invoke_json<T>(cmd: string, argsJson: string): Promise<T> {
  const s = shell();
  if (s.invokeJson) return s.invokeJson(cmd, argsJson) as Promise<T>;
  return s.invoke(cmd, JSON.parse(argsJson) as Record<string, unknown>) as Promise<T>;
}

// `invoke_json` for commands whose answers can be long: taken in part by part
// where the shell sends parts.
export async function invoke_json_in_parts<T>(cmd: string, argsJson: string): Promise<T> {
  const s = shell();
  if (!s.invokeInParts) return invoke_json<T>(cmd, argsJson);
  return (await join_answer_parts(await s.invokeInParts(cmd, argsJson))) as T;
}

export type Release = () => void;

// Subscribes through the shell (the call passes the page's access list).
export async function listen_event(event: string, handler: (payload: unknown) => void): Promise<Release> {
  const release = await shell().listen(event, handler);
  return () => {
    void release().catch(() => {});
  };
}

// Keeps a subscription for a view whose life may end before the release
// function arrives: the returned function releases at once when it is there,
// else as soon as it arrives.
export function hold_subscription(pending: Promise<Release>): Release {
  let released = false;
  let release: Release | null = null;
  pending.then(
    (r) => {
      if (released) r();
      else release = r;
    },
    () => {},
  );
  return () => {
    if (released) return;
    released = true;
    if (release) release();
  };
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  multiple?: boolean;
  directory?: boolean;
  title?: string;
  filters?: DialogFilter[];
  defaultPath?: string;
}

// One path, or null when cancelled (a list counts as cancelled here).
export async function open_single(options: OpenDialogOptions): Promise<string | null> {
  const picked = await invoke<unknown>("plugin:dialog|open", { options: { ...options, multiple: false } });
  return typeof picked === "string" ? picked : null;
}

// The chosen paths, or null when cancelled (a single path counts as a list of one).
export async function open_multiple(options: OpenDialogOptions): Promise<string[] | null> {
  const picked = await invoke<unknown>("plugin:dialog|open", { options: { ...options, multiple: true } });
  if (typeof picked === "string") return [picked];
  if (Array.isArray(picked)) return picked.filter((p): p is string => typeof p === "string");
  return null;
}
