// What the large-document measurements share, so that the browser's figures
// (large_documents.mjs) and the real window's (window_plan.mjs, measured by
// the program's self-test) come from the same text and the same probes: the
// generated documents, the stall probe, the preview's ready states and the
// wait for the painted preview.

// A small deterministic generator, so every run measures the same text.
function rng(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 4294967296;
  };
}
const SURNAMES = "王李张刘陈杨赵黄周吴徐孙胡朱高林何郭马罗".split("");
const GIVEN = ["伟", "芳", "娜", "敏", "静", "丽", "强", "磊", "军", "洋", "勇", "艳", "杰", "娟", "涛", "明", "超", "秀英", "桂英", "建华"];
const ORGS = ["北辰重工有限公司", "华信科技股份有限公司", "东方智联集团", "南湖物流有限公司", "青松医药有限公司"];
const WORK = ["核对合同条款", "跟进发货进度", "整理季度报表", "安排客户回访", "处理售后工单", "更新项目排期", "复盘会议纪要"];

function pick(r, list) {
  return list[Math.floor(r() * list.length)];
}
function phone(r) {
  let s = "1" + pick(r, ["35", "38", "39", "58", "86", "88"]);
  for (let i = 0; i < 8; i++) s += Math.floor(r() * 10);
  return s;
}

// A work log: most lines plain, about a third with a name, a company or a phone number.
function work_log(lines) {
  const r = rng(lines);
  const out = [];
  for (let i = 0; i < lines; i++) {
    const day = `2026-${String(1 + (i % 12)).padStart(2, "0")}-${String(1 + (i % 28)).padStart(2, "0")}`;
    const k = r();
    if (k < 0.12) out.push(`${day} 与${pick(r, SURNAMES)}${pick(r, GIVEN)}沟通，${pick(r, WORK)}，电话 ${phone(r)}。`);
    else if (k < 0.24) out.push(`${day} 拜访${pick(r, ORGS)}，${pick(r, WORK)}，记录第 ${i} 条事项。`);
    else if (k < 0.32) out.push(`${day} 收到 ${phone(r)} 来电，${pick(r, WORK)}，已登记在案。`);
    else out.push(`${day} ${pick(r, WORK)}，进度正常，备注编号 ${i}，待下周继续跟进。`);
  }
  return out.join("\n") + "\n";
}

// A contact list: one person per row.
function contact_csv(rows) {
  const r = rng(rows + 7);
  const out = ["序号,姓名,单位,手机,备注"];
  for (let i = 1; i < rows; i++) {
    out.push(`${i},${pick(r, SURNAMES)}${pick(r, GIVEN)},${pick(r, ORGS)},${phone(r)},${pick(r, WORK)}`);
  }
  return out.join("\n") + "\n";
}

// The documents named in TR_BENCH_DOCS ("txt:10000,csv:150000"), `fallback` unless given.
export function bench_docs(fallback) {
  return (process.env.TR_BENCH_DOCS || fallback).split(",").map((s) => {
    const [kind, n] = s.trim().split(":");
    return { kind, lines: Number(n) };
  });
}

// Keystrokes per document (TR_BENCH_KEYS, 5 unless given, at most 10).
export const bench_keys = () => Math.min(10, Number(process.env.TR_BENCH_KEYS) || 5);

// The file name and text of a generated document: a work log ("txt") or a contact list ("csv").
export function generated_document(kind, lines) {
  return kind === "csv"
    ? { name: `通讯录_${lines}.csv`, text: contact_csv(lines) }
    : { name: `工作日志_${lines}.txt`, text: work_log(lines) };
}

// Installed in the page: the longest gap between animation frames and the
// longest long task since the last reset, and the time of the last keydown.
export function stall_probe() {
  window.__stall = { gap: 0, task: 0, last: performance.now(), longTasks: false };
  const frame = (t) => {
    const s = window.__stall;
    s.gap = Math.max(s.gap, t - s.last);
    s.last = t;
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  try {
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.__stall.task = Math.max(window.__stall.task, e.duration);
    }).observe({ type: "longtask", buffered: false });
    window.__stall.longTasks = PerformanceObserver.supportedEntryTypes?.includes("longtask") ?? false;
  } catch {
    // no long-task timing in this engine: the frame gaps remain
  }
  window.__resetStall = () => {
    window.__stall.gap = 0;
    window.__stall.task = 0;
    window.__stall.last = performance.now();
  };
  window.__keyAt = 0;
  window.addEventListener("keydown", () => (window.__keyAt = performance.now()), true);
}

// Installed in the real window's page beside the stall probe when
// TR_BENCH_TRACE is set: for each command answered through the program's
// channel, the time from the request to the answer's arrival and the time its
// JSON took to parse, for answers of 100,000 characters or more; and, for
// each span between two resets of the stall probe, the longest gap between
// 10 ms timers, which (unlike a frame gap) only the page's own thread causes.
// `window.__traceReport()` gives them as text.
export function channel_trace() {
  const answers = [];
  const timerGaps = [0];
  let lastTimer = performance.now();
  setInterval(() => {
    const now = performance.now();
    timerGaps[timerGaps.length - 1] = Math.max(timerGaps[timerGaps.length - 1], now - lastTimer);
    lastTimer = now;
  }, 10);
  const reset = window.__resetStall;
  window.__resetStall = () => {
    reset();
    timerGaps.push(0);
    lastTimer = performance.now();
  };
  const parse = JSON.parse;
  let pending = null;
  JSON.parse = function (text, reviver) {
    const t0 = performance.now();
    const v = parse.call(this, text, reviver);
    if (pending && !pending.parse && typeof text === "string" && text.length >= 100000) pending.parse = performance.now() - t0;
    return v;
  };
  const port = window.webkit?.messageHandlers?.tr;
  if (port) {
    const post = port.postMessage.bind(port);
    port.postMessage = (message) => {
      const t0 = performance.now();
      return post(message).then((reply) => {
        const size = typeof reply === "string" ? reply.length : reply.byteLength;
        if (size >= 100000) {
          pending = { cmd: message[1], sent: message[2].length, size, wait: performance.now() - t0, parse: 0 };
          answers.push(pending);
        }
        return reply;
      });
    };
  }
  window.__traceReport = () =>
    `longest gap between timers after each reset: ${timerGaps.map((g) => g.toFixed(0)).join(", ")} ms; ` +
    (port ? "" : "no channel to trace; ") +
    answers
      .map((a) => `${a.cmd}: sent ${a.sent} chars, answer of ${a.size} after ${a.wait.toFixed(0)} ms, parsed in ${a.parse.toFixed(0)} ms`)
      .join("; ");
}

// Resolves, in the page, once `src` (a function of `arg`, or its body) holds
// and a frame has been painted after: `since` is the time from the last
// keydown, `at` the moment itself (milliseconds since the epoch).
export function painted_after_key({ src, arg }) {
  return new Promise((resolve) => {
    const done = typeof src === "function" ? src : new Function("arg", src);
    const check = () => {
      if (done(arg)) {
        requestAnimationFrame(() => {
          const now = performance.now();
          resolve({ since: now - window.__keyAt, at: performance.timeOrigin + now });
        });
      } else {
        setTimeout(check, 5);
      }
    };
    check();
  });
}

// The preview shows the named document with its marks (and no sign of a pending answer).
export const PREVIEW_READY = `
  const row = document.querySelector(".queue-item.active");
  if (!row || !row.textContent.includes(arg)) return false;
  if (document.querySelector("[data-pending]")) return false;
  return !!document.querySelector("[data-testid=preview-surface] .tok");
`;
// The preview's first line begins with `arg`.
export const PREVIEW_STARTS = `
  const surface = document.querySelector("[data-testid=preview-surface]");
  if (document.querySelector("[data-pending]")) return false;
  const first = surface.querySelector(".pv-line");
  return !!first && first.textContent.startsWith(arg);
`;
