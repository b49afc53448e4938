// Stand-ins for the browser facilities the preview uses, for node's test runner.

// A fresh in-memory local storage; `refuse` makes every write fail as a full storage does.
export function install_storage(initial: Record<string, string> = {}, refuse = false): Map<string, string> {
  const data = new Map(Object.entries(initial));
  (globalThis as any).localStorage = {
    getItem: (k: string) => (data.has(k) ? data.get(k)! : null),
    setItem: (k: string, v: string) => {
      if (refuse) throw new Error("QuotaExceededError");
      data.set(k, String(v));
    },
    removeItem: (k: string) => data.delete(k),
  };
  return data;
}

export function set_user_agent(userAgent: string): void {
  Object.defineProperty(globalThis, "navigator", { value: { userAgent }, configurable: true, writable: true });
}
