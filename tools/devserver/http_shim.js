// The shell's page-side channel over HTTP, for the browser tests: the same
// `window.__TR_SHELL__` object as the desktop shell injects (invoke, listen;
// rejections as plain strings), carried to tools/devserver. Injected by the
// tests before the page's scripts run.
(() => {
  const listeners = new Map();
  let nextId = 1;
  const call = async (cmd, args) => {
    // A Blob body: Chromium copies a large string body far more slowly, which
    // would stall the page on every request of a long document.
    const res = await fetch("/__bridge/invoke?cmd=" + encodeURIComponent(cmd), {
      method: "POST",
      body: new Blob([JSON.stringify(args === undefined ? {} : args)]),
    });
    const r = await res.json();
    if (r.ok) return r.value;
    throw r.error;
  };
  const events = new EventSource("/__bridge/events");
  events.onopen = () => {
    window.__TR_EVENTS_READY__ = true;
  };
  events.onmessage = (m) => {
    const { event, payload } = JSON.parse(m.data);
    for (const l of Array.from(listeners.values())) {
      if (l.event === event) l.handler(payload);
    }
  };
  const shell = {
    invoke: (cmd, args) => call(cmd, args),
    listen: (event, handler) => {
      const id = nextId++;
      return call("plugin:event|listen", { event, target: { kind: "Any" }, handler: id }).then(() => {
        listeners.set(id, { event, handler });
        return () => {
          listeners.delete(id);
          return call("plugin:event|unlisten", { event, eventId: id });
        };
      });
    },
  };
  Object.defineProperty(window, "__TR_SHELL__", { value: Object.freeze(shell) });
})();
