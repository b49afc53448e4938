// The shell's page-side channel over HTTP, for the browser tests: the same
// `window.__TR_SHELL__` object as the desktop shell injects (invoke,
// invokeJson, listen;
// rejections as plain strings), carried to tools/devserver. Injected by the
// tests before the page's scripts run.
(() => {
  const listeners = new Map();
  let nextId = 1;
  const send = async (cmd, argsJson) => {
    // A Blob body: Chromium copies a large string body far more slowly, which
    // would stall the page on every request of a long document.
    const res = await fetch("/__bridge/invoke?cmd=" + encodeURIComponent(cmd), {
      method: "POST",
      body: new Blob([String(argsJson)]),
    });
    // Read in parts: decoding a long answer in one piece stalled the page.
    const reader = res.body.getReader();
    const decoder = new TextDecoder();
    let text = "";
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      text += decoder.decode(value, { stream: true });
    }
    text += decoder.decode();
    const r = JSON.parse(text);
    if (r.ok) return r.value;
    throw r.error;
  };
  const call = (cmd, args) => send(cmd, JSON.stringify(args === undefined ? {} : args));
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
    invokeJson: (cmd, argsJson) => send(cmd, argsJson),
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
