// The shell's page-side channel over HTTP, for the browser tests: the same
// `window.__TR_SHELL__` object as the desktop shell injects (invoke,
// invokeJson, invokeInParts, listen;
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
  // A long request encoded a slice at a time: encoding several MB at once
  // held the page for hundreds of ms.
  const encoded = async (text) => {
    const encoder = new TextEncoder();
    const chunks = [];
    for (let i = 0; i < text.length; ) {
      let end = Math.min(text.length, i + (1 << 20));
      const last = text.charCodeAt(end - 1);
      if (end < text.length && last >= 0xd800 && last <= 0xdbff) end--;
      chunks.push(encoder.encode(text.slice(i, end)));
      i = end;
      if (i < text.length) await new Promise((r) => setTimeout(r, 0));
    }
    return new Blob(chunks);
  };
  // The answer in parts, one per line: the first line is the head; part i
  // resolves as soon as its line has arrived.
  const sendInParts = async (cmd, argsJson) => {
    const res = await fetch("/__bridge/invoke?cmd=" + encodeURIComponent(cmd), {
      method: "POST",
      headers: { "X-TR-Parts": "1" },
      body: await encoded(String(argsJson)),
    });
    const reader = res.body.getReader();
    const decoder = new TextDecoder();
    const lines = [];
    const waiting = new Map();
    let tail = "";
    let failed = null;
    const arrived = (line) => {
      const i = lines.length - 1;
      lines.push(line);
      const w = waiting.get(i);
      if (w) {
        waiting.delete(i);
        w.resolve(line);
      }
    };
    const finish = (reason) => {
      failed = reason;
      for (const w of waiting.values()) w.reject(reason);
      waiting.clear();
    };
    const pump = async () => {
      for (;;) {
        const { done, value } = await reader.read();
        const text = done ? decoder.decode() : decoder.decode(value, { stream: true });
        let start = 0;
        for (let nl = text.indexOf("\n"); nl >= 0; nl = text.indexOf("\n", start)) {
          arrived(tail + text.slice(start, nl));
          tail = "";
          start = nl + 1;
        }
        tail += text.slice(start);
        if (done) {
          if (tail !== "" || lines.length === 0) arrived(tail);
          tail = "";
          return finish("后端答复不完整，请重试");
        }
      }
    };
    const head = new Promise((resolve, reject) => waiting.set(-1, { resolve, reject }));
    pump().catch(() => finish("后端答复不完整，请重试"));
    const line = await head;
    let r;
    try {
      r = JSON.parse(line);
    } catch {
      throw "后端答复不完整，请重试";
    }
    if (!r.ok) throw r.error;
    return {
      count: r.parts,
      take: (i) => {
        if (i + 1 < lines.length) return Promise.resolve(lines[i + 1]);
        if (failed !== null) return Promise.reject(failed);
        return new Promise((resolve, reject) => waiting.set(i, { resolve, reject }));
      },
    };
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
    invokeInParts: (cmd, argsJson) => sendInParts(cmd, argsJson),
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
