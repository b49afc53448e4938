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
// the embedded one, to compare two pages against one backend. The same
// measurement in the real window: `bench-window` (its documents and page
// probes come from large_document_kit.mjs, as these do).
import fs from "node:fs";
import path from "node:path";
import { Harness } from "../browser/harness.mjs";
import {
  PREVIEW_READY,
  PREVIEW_STARTS,
  bench_docs,
  bench_keys,
  generated_document,
  painted_after_key,
  stall_probe,
} from "./large_document_kit.mjs";

const DOCS = bench_docs("txt:10000,txt:50000");
const KEYS = bench_keys();
// A document of 150,000 lines took minutes on the old page.
const LONG_WAIT_MS = 900000;

// Resolves, in the page, with the time from the last keydown to the first
// frame painted once `done()` holds.
const painted = async (page, src, arg) => (await page.evaluate(painted_after_key, { src, arg })).since;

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

// Types KEYS letters at the caret of the focused editor, each once the
// previous one's preview is painted (the preview's first line then begins
// with the letters typed so far): the sorted times from key to painted
// preview, and the longest stall meanwhile.
async function type_keys(page) {
  await page.evaluate(() => window.__resetStall());
  const times = [];
  for (let i = 0; i < KEYS; i++) {
    await page.keyboard.press("abcdefghij"[i % 10]);
    times.push(await painted(page, PREVIEW_STARTS, "abcdefghij".slice(0, (i % 10) + 1)));
  }
  await page.waitForTimeout(500);
  const stall = await stalls(page);
  return { times: times.sort((a, b) => a - b), stall };
}

const h = new Harness();
await h.start();
try {
  await h.save_settings({ acceptedDisclaimerVersion: 1, autoCheckUpdates: false });
  for (const { kind, lines } of DOCS) {
    const { name, text } = generated_document(kind, lines);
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
    const add = await painted(page, PREVIEW_READY, name);
    await page.waitForTimeout(1000);
    const addStall = await stalls(page);
    const metrics = Object.fromEntries((await cdp.send("Performance.getMetrics")).metrics.map((m) => [m.name, m.value]));
    const nodes = await page.evaluate(() => document.getElementsByTagName("*").length);

    // Keystrokes at the start of the document: the preview's first line follows.
    await page.locator("textarea.editor-text").focus();
    await page.keyboard.press("Control+Home");
    await page.waitForTimeout(300);
    const { times: keys, stall: keyStall } = await type_keys(page);

    // Keystrokes in a small document beside the long one: only the edited
    // document is sent and answered.
    await page.click("text=+ 空白");
    await page.waitForFunction(() => document.querySelector(".queue-item.active .queue-item-name")?.textContent.startsWith("剪贴板文本_"));
    await page.locator("textarea.editor-text").focus();
    await page.waitForFunction(() => !document.querySelector("[data-pending]"));
    await page.waitForTimeout(500);
    const { times: small, stall: smallStall } = await type_keys(page);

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
