// Long documents against the real backend behind tools/devserver: the sign
// of a redaction under way, a page that keeps answering meanwhile, and a
// preview and a source editor that hold only the lines near the view while
// marks, the token inspector, selection of a term and editing keep working.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { Harness, expect_toast, select_in_preview } from "./harness.mjs";

const h = new Harness();

before(async () => {
  await h.start();
  await h.settle_user(path.join(h.home, "exports"));
});

after(() => h.stop());

const LINES = 6000;
const phone = (i) => `138${String(i).padStart(8, "0")}`;
// A log of LINES lines, each with a mobile number and a word to select.
const log_text = () =>
  Array.from({ length: LINES }, (_, i) => `第${i}行 回访记录，电话 ${phone(i)}，客户满意，标记词甲${i}乙。`).join("\n");

// An empty queue, then the log added through the file dialog (Ctrl+O);
// `ready()` runs before the add.
async function open_with_log(page, ready = async () => {}) {
  await page.waitForSelector("[data-testid=preview-surface] .tok");
  await page.click("text=阅后即焚");
  await expect_toast(page, "已清空队列与所有内存映射");
  await ready();
  const file = path.join(h.home, "回访日志.txt");
  fs.writeFileSync(file, log_text());
  await h.post("/__test/dialog", JSON.stringify([file]));
  await page.keyboard.press("Control+o");
}

test("a redaction under way says so on the document and in the preview, and the page keeps answering", async () => {
  const { context, page } = await h.open();
  // Answers are held until the test lets them go.
  let release;
  const held = new Promise((resolve) => (release = resolve));
  await open_with_log(page, () =>
    page.route("**/__bridge/invoke?cmd=cmd_redact_batch", async (route) => {
      const response = await route.fetch();
      await held;
      await route.fulfill({ response });
    }),
  );
  const rowSign = page.locator(".queue-item.active [data-pending]");
  await rowSign.waitFor();
  assert.equal(await rowSign.textContent(), "脱敏中…");
  assert.equal(await page.textContent(".preview-pane [data-pending]"), "脱敏中…");
  assert.equal(await page.textContent("[data-testid=preview-surface]"), "脱敏中…");
  // Meanwhile a switch still answers a click.
  const guard = page.locator(".preview-pane .switch input");
  const was = await guard.isChecked();
  await page.locator(".preview-pane .switch").click();
  await page.waitForFunction((w) => document.querySelector(".preview-pane .switch input").checked !== w, was);
  release();
  await page.locator("[data-testid=preview-surface] .tok").first().waitFor();
  await page.waitForFunction(() => !document.querySelector("[data-pending]"));
  assert.match(await page.textContent(".queue-item.active .queue-item-count"), /^\d+ 处$/);
  await context.close();
});

test("a long document's preview and editor hold the lines near the view; marks, inspector, selection and edits work", async () => {
  const { context, page } = await h.open({ viewport: { width: 1280, height: 800 } });
  await open_with_log(page);
  const surface = page.locator("[data-testid=preview-surface]");
  await surface.locator(".tok").first().waitFor();
  await page.waitForFunction(() => !document.querySelector("[data-pending]"));
  const drawn = () => page.evaluate(() => document.querySelectorAll("[data-testid=preview-surface] .pv-line").length);
  assert.ok((await drawn()) < LINES / 5, `${await drawn()} lines drawn of ${LINES}`);
  const area = page.locator("textarea.editor-text");
  assert.ok((await area.inputValue()).split("\n").length < LINES / 5);

  // The end of the text: its lines are drawn once scrolled to.
  await surface.evaluate((s) => (s.scrollTop = s.scrollHeight));
  const lastLine = `第${LINES - 1}行`;
  await page.waitForFunction((t) => {
    const lines = document.querySelectorAll("[data-testid=preview-surface] .pv-line");
    return lines.length > 0 && lines[lines.length - 1].textContent.startsWith(t);
  }, lastLine);
  assert.ok((await drawn()) < LINES / 5);

  // A mark of the last line opens in the inspector with its original.
  const lastTok = surface.locator(".pv-line", { hasText: lastLine }).locator(".tok");
  await lastTok.click();
  assert.equal(await page.textContent(".token-inspector .inspector-orig"), phone(LINES - 1));
  await page.keyboard.press("Escape");
  await page.locator(".token-inspector").waitFor({ state: "detached" });

  // Selection of a term there gives its exact characters.
  await select_in_preview(page, `标记词甲${LINES - 2}乙`);
  assert.equal(await page.textContent("[data-testid=popover-term]"), `标记词甲${LINES - 2}乙`);
  await page.keyboard.press("Escape");

  // ← from no focused mark goes to the last mark of the text, → from the first to the second.
  await surface.focus();
  await page.keyboard.press("ArrowLeft");
  assert.equal(await page.evaluate(() => document.activeElement.closest(".pv-line").textContent.slice(0, 6)), lastLine);
  await surface.evaluate((s) => (s.scrollTop = 0));
  await page.waitForFunction(() => document.querySelector("[data-testid=preview-surface] .pv-line")?.textContent.startsWith("第0行"));

  // An edit at the end of the whole text, through the editor's window.
  await area.focus();
  await page.keyboard.press("Control+End");
  await page.keyboard.type("尾注");
  await surface.evaluate((s) => (s.scrollTop = s.scrollHeight));
  await page.waitForFunction(() => {
    const lines = document.querySelectorAll("[data-testid=preview-surface] .pv-line");
    return lines.length > 0 && lines[lines.length - 1].textContent.endsWith("乙。尾注");
  });
  const length = log_text().length + 2;
  assert.equal(await page.textContent(".editor-pane .pane-meta"), `${length} 字`);
  // And at its start, after Ctrl+Home.
  await area.focus();
  await page.keyboard.press("Control+Home");
  await page.keyboard.type("首");
  await surface.evaluate((s) => (s.scrollTop = 0));
  await page.waitForFunction(() => document.querySelector("[data-testid=preview-surface] .pv-line")?.textContent.startsWith("首第0行"));
  assert.equal(await page.textContent(".editor-pane .pane-meta"), `${length + 1} 字`);
  await context.close();
});

test("an edit that takes the text across the window's threshold keeps the focus and the caret in the editor that takes over", async () => {
  const { context, page } = await h.open();
  await page.waitForSelector("[data-testid=preview-surface] .tok");
  await page.click("text=+ 空白");
  await page.waitForFunction(() => document.querySelector(".queue-item.active .queue-item-name")?.textContent.startsWith("剪贴板文本_"));
  const plain = page.locator("textarea.editor-text:not(.editor-window)");
  await plain.focus();
  await page.keyboard.insertText("开头\n");
  // A long paste swaps the plain editor for the windowed one.
  const pasted = Array.from({ length: 3100 }, (_, i) => `粘贴第${i}行`).join("\n");
  await page.keyboard.insertText(pasted);
  await page.waitForSelector("textarea.editor-window");
  const caret = () =>
    page.evaluate(() => {
      const a = document.activeElement;
      if (!(a instanceof HTMLTextAreaElement)) return null;
      const first = Number(a.dataset.firstLine ?? 0);
      return { windowed: a.classList.contains("editor-window"), first, at: a.selectionStart, before: a.value.slice(0, a.selectionStart).slice(-8) };
    });
  let c = await caret();
  assert.ok(c?.windowed, JSON.stringify(c));
  assert.ok(c.first > 0, JSON.stringify(c));
  assert.equal(c.before, "粘贴第3099行");
  // Typing goes on where the paste ended.
  await page.keyboard.type("尾");
  c = await caret();
  assert.equal(c.before, "贴第3099行尾");
  // Deleting the window's lines takes the text back under the threshold: the
  // plain editor takes over, with the caret where the deletion was.
  await page.keyboard.press("Control+a");
  await page.keyboard.press("Backspace");
  await plain.waitFor();
  c = await caret();
  assert.ok(c && !c.windowed, JSON.stringify(c));
  const text = await plain.inputValue();
  assert.equal(c.at, text.length);
  assert.ok(text.startsWith("开头\n粘贴第0行"));
  await context.close();
});

test("a scroll the preview has not yet heard of stays when an answer redraws it", async () => {
  const { context, page } = await h.open({ viewport: { width: 1280, height: 800 } });
  // While holding, answers wait until released (all of them, and what comes after).
  let holding = false;
  const waiting = [];
  const release = () => {
    holding = false;
    for (const go of waiting.splice(0)) go();
  };
  await open_with_log(page, () =>
    page.route("**/__bridge/invoke?cmd=cmd_redact_batch", async (route) => {
      const response = await route.fetch();
      if (holding) await new Promise((resolve) => waiting.push(resolve));
      await route.fulfill({ response });
    }),
  );
  const surface = page.locator("[data-testid=preview-surface]");
  await surface.locator(".tok").first().waitFor();
  await page.waitForFunction(() => !document.querySelector("[data-pending]"));
  await surface.evaluate((s) => (s.scrollTop = s.scrollHeight));
  await page.waitForFunction((t) => {
    const lines = document.querySelectorAll("[data-testid=preview-surface] .pv-line");
    return lines.length > 0 && lines[lines.length - 1].textContent.startsWith(t);
  }, `第${LINES - 1}行`);

  // An edit at the start, its answer held; the preview taken to the top, and
  // the answer drawn before the preview hears of that scroll.
  holding = true;
  await page.locator("textarea.editor-text").focus();
  await page.keyboard.press("Control+Home");
  await page.keyboard.type("首");
  await page.locator(".preview-pane [data-pending]").waitFor();
  await surface.evaluate((s) => {
    s.addEventListener("scroll", (e) => e.stopImmediatePropagation(), { capture: true, once: true });
    s.scrollTop = 0;
  });
  release();
  await page.waitForFunction(() => !document.querySelector("[data-pending]"));
  await page.waitForFunction(
    () => document.querySelector("[data-testid=preview-surface] .pv-line")?.textContent.startsWith("首第0行"),
    null,
    { timeout: 10000 },
  );
  assert.equal(await surface.evaluate((s) => s.scrollTop), 0);
  await context.close();
});
