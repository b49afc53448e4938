// Measures, in the browser against the real backend, how the page copes with
// large documents: a generated work log of N lines (and a CSV of N rows) added
// through the file dialog, then keystrokes in the source editor. Prints, for
// each document, the time from the add to the painted preview, from a
// keystroke to the painted preview, the longest main-thread stall meanwhile
// (long tasks and gaps between frames), the page's JS heap and its element
// count, and the same for keystrokes in a small document added beside it.
// A measurement that prints figures, not a test: run it with
// `scripts/test-ui.sh [BUILD_DIR] bench-large`; TR_BENCH_DOCS picks the
// documents (e.g. "txt:10000,txt:50000,txt:150000,csv:150000", the default
// "txt:10000,txt:50000"), TR_BENCH_KEYS the keystrokes per document (5, at
// most 10), TR_BENCH_PAGE a built page (a ui-dist folder) served in place of
// the embedded one, to compare two pages against one backend.
import fs from "node:fs";
import path from "node:path";
import { Harness } from "../browser/harness.mjs";

const DOCS = (process.env.TR_BENCH_DOCS || "txt:10000,txt:50000").split(",").map((s) => {
  const [kind, n] = s.trim().split(":");
  return { kind, lines: Number(n) };
});
const KEYS = Math.min(10, Number(process.env.TR_BENCH_KEYS) || 5);
// A document of 150,000 lines took minutes on the old page.
const LONG_WAIT_MS = 900000;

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

// Installed in the page before its scripts: the longest gap between animation
// frames and the longest long task since the last reset.
function stall_probe() {
  window.__stall = { gap: 0, task: 0, last: performance.now() };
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

// Resolves, in the page, with the time from the last keydown to the first
// frame painted once `done()` holds.
async function painted_after_key(page, doneSrc, arg) {
  return page.evaluate(
    ({ src, arg }) =>
      new Promise((resolve) => {
        const done = new Function("arg", src);
        const check = () => {
          if (done(arg)) requestAnimationFrame(() => resolve(performance.now() - window.__keyAt));
          else setTimeout(check, 5);
        };
        check();
      }),
    { src: doneSrc, arg },
  );
}

// Answers the page's own files from `dir`; the bridge still goes to the backend.
async function serve_page(page, dir) {
  const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".png": "image/png" };
  await page.route(
    (url) => url.pathname === "/" || url.pathname.startsWith("/assets/"),
    (route) => {
      const rel = new URL(route.request().url()).pathname.replace(/^\/$/, "/index.html");
      const file = path.join(dir, rel);
      route.fulfill({ body: fs.readFileSync(file), contentType: types[path.extname(file)] ?? "application/octet-stream" });
    },
  );
}

const stalls = (page) => page.evaluate(() => ({ gap: window.__stall.gap, task: window.__stall.task }));
const fmt = (ms) => (ms >= 1000 ? `${(ms / 1000).toFixed(2)} s` : `${ms.toFixed(0)} ms`);

// The preview shows the named document with its marks (and no sign of a pending answer).
const PREVIEW_READY = `
  const row = document.querySelector(".queue-item.active");
  if (!row || !row.textContent.includes(arg)) return false;
  if (document.querySelector("[data-pending]")) return false;
  return !!document.querySelector("[data-testid=preview-surface] .tok");
`;
// The preview's first line begins with `arg`.
const PREVIEW_STARTS = `
  const surface = document.querySelector("[data-testid=preview-surface]");
  if (document.querySelector("[data-pending]")) return false;
  const first = surface.querySelector(".pv-line");
  return !!first && first.textContent.startsWith(arg);
`;

const h = new Harness();
await h.start();
try {
  await h.save_settings({ acceptedDisclaimerVersion: 1, autoCheckUpdates: false });
  for (const { kind, lines } of DOCS) {
    const name = kind === "csv" ? `通讯录_${lines}.csv` : `工作日志_${lines}.txt`;
    const text = kind === "csv" ? contact_csv(lines) : work_log(lines);
    const file = path.join(h.home, name);
    fs.writeFileSync(file, text);

    const context = await h.browser.newContext({ viewport: { width: 1440, height: 900 } });
    context.setDefaultTimeout(LONG_WAIT_MS);
    await context.addInitScript({ path: process.env.TR_SHIM });
    await context.addInitScript(stall_probe);
    const page = await context.newPage();
    if (process.env.TR_BENCH_PAGE) await serve_page(page, process.env.TR_BENCH_PAGE);
    const cdp = await context.newCDPSession(page);
    await cdp.send("Performance.enable");
    await page.goto(h.base + "/");
    await page.waitForSelector("[data-testid=preview-surface] .tok");
    // An empty session: the measurement is of this document alone.
    await page.click("text=阅后即焚");
    await page.waitForFunction(() => document.querySelectorAll(".queue-item").length === 0);

    // Add through the file dialog (Ctrl+O).
    await h.post("/__test/dialog", JSON.stringify([file]));
    await page.evaluate(() => window.__resetStall());
    await page.keyboard.press("Control+o");
    const add = await painted_after_key(page, PREVIEW_READY, name);
    await page.waitForTimeout(1000);
    const addStall = await stalls(page);
    const metrics = Object.fromEntries((await cdp.send("Performance.getMetrics")).metrics.map((m) => [m.name, m.value]));
    const nodes = await page.evaluate(() => document.getElementsByTagName("*").length);

    // Keystrokes at the start of the document: the preview's first line follows.
    await page.locator("textarea.editor-text").focus();
    await page.keyboard.press("Control+Home");
    await page.waitForTimeout(300);
    await page.evaluate(() => window.__resetStall());
    const keys = [];
    for (let i = 0; i < KEYS; i++) {
      await page.keyboard.press("abcdefghij"[i % 10]);
      // Typed at the caret, which stays after the typed letters.
      keys.push(await painted_after_key(page, PREVIEW_STARTS, "abcdefghij".slice(0, (i % 10) + 1)));
    }
    await page.waitForTimeout(500);
    const keyStall = await stalls(page);
    keys.sort((a, b) => a - b);

    // Keystrokes in a small document beside the long one: only the edited
    // document is sent and answered.
    await page.click("text=+ 空白");
    await page.waitForFunction(() => document.querySelector(".queue-item.active .queue-item-name")?.textContent.startsWith("剪贴板文本_"));
    await page.locator("textarea.editor-text").focus();
    await page.waitForFunction(() => !document.querySelector("[data-pending]"));
    await page.waitForTimeout(500);
    await page.evaluate(() => window.__resetStall());
    const small = [];
    for (let i = 0; i < KEYS; i++) {
      await page.keyboard.press("abcdefghij"[i % 10]);
      small.push(await painted_after_key(page, PREVIEW_STARTS, "abcdefghij".slice(0, (i % 10) + 1)));
    }
    await page.waitForTimeout(500);
    const smallStall = await stalls(page);
    small.sort((a, b) => a - b);

    const bytes = Buffer.byteLength(text);
    console.log(
      `${name}: ${lines} ${kind === "csv" ? "rows" : "lines"}, ${(bytes / 1e6).toFixed(1)} MB\n` +
        `  add -> painted preview ${fmt(add)}; longest stall ${fmt(Math.max(addStall.gap, addStall.task))} ` +
        `(frame gap ${fmt(addStall.gap)}, long task ${fmt(addStall.task)})\n` +
        `  JS heap ${(metrics.JSHeapUsedSize / 1e6).toFixed(0)} MB, ${nodes} elements, ` +
        `layout ${fmt(metrics.LayoutDuration * 1000)}, style ${fmt(metrics.RecalcStyleDuration * 1000)}, ` +
        `script ${fmt(metrics.ScriptDuration * 1000)}\n` +
        `  keystroke -> painted preview (${KEYS} keys): median ${fmt(keys[Math.floor(keys.length / 2)])}, ` +
        `max ${fmt(keys[keys.length - 1])}; longest stall ${fmt(Math.max(keyStall.gap, keyStall.task))}\n` +
        `  keystroke in a small document beside it -> painted preview: median ${fmt(small[Math.floor(small.length / 2)])}, ` +
        `max ${fmt(small[small.length - 1])}; longest stall ${fmt(Math.max(smallStall.gap, smallStall.task))}`,
    );
    await context.close();
  }
} finally {
  await h.stop();
}
