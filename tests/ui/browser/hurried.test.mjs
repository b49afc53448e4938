// The page against a hurried user and a keyboard-only one, with the real
// backend behind tools/devserver: an export confirmed before the redaction
// has answered, an export, a copy and a quick write-back asked for before the
// answer to a changed term or input, keys pressed on a fresh disclaimer gate, terms selected with
// their brackets and units, double clicks on actions and on the controls that
// open sheets, placeholders in both themes, a three-digit badge, where the
// focus goes when a sheet closes, and one Escape over two sheets.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import {
  Harness,
  contrast_failures,
  expect_toast,
  joined_reply,
  preview_tokens,
  reply_in_one_part,
  select_in_preview,
  walk,
} from "./harness.mjs";

const h = new Harness();
let exportDir;

before(async () => {
  await h.start();
  exportDir = path.join(h.home, "exports");
  await h.settle_user(exportDir);
});

after(() => h.stop());

// Two animation frames: whatever a key or click set off has rendered.
const settle = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

// Holds the page's redaction requests until release() is called: a model
// that takes its time.
async function hold_redactions(page) {
  let release;
  let held = new Promise((r) => (release = r));
  let count = 0;
  await page.route("**/__bridge/invoke?cmd=cmd_redact_batch", async (route) => {
    count++;
    await held;
    await route.continue();
  });
  return {
    release: () => release(),
    hold: () => (held = new Promise((r) => (release = r))),
    asked: () => count,
  };
}

test("an export confirmed while a redaction is pending waits for it and never writes an original", async () => {
  fs.rmSync(exportDir, { recursive: true, force: true });
  let slow;
  const { context, page } = await h.open({ setup: async (p) => (slow = await hold_redactions(p)) });
  await page.waitForFunction(() => document.querySelector("textarea.editor-text") !== null);
  await page.click("text=批量脱敏导出 (3 份)");
  const sheet = page.locator("[data-testid=export-sheet]");
  await sheet.waitFor();
  // The sheet says what it waits for, and its button waits too.
  const pending = sheet.locator("[data-testid=export-pending]");
  const ticked = await page.locator(".queue-item").evaluateAll((items) =>
    items.filter((i) => i.querySelector("input[type=checkbox]")?.checked).map((i) => i.querySelector(".queue-item-name")?.textContent),
  );
  assert.equal(await pending.textContent(), `3 份文档尚在脱敏（${ticked.join("、")}），完成后即可导出。`);
  assert.deepEqual(await sheet.locator(".export-file-count").allTextContents(), ["脱敏中…", "脱敏中…", "脱敏中…"]);
  await sheet.locator("text=同时导出 AES-256-GCM 加密统一还原钥匙 (.qmap)").click();
  const go = sheet.locator("button", { hasText: "立即导出" });
  assert.ok(await go.isDisabled());
  await go.click({ force: true });
  await page.keyboard.press("Enter");
  await settle(page);
  assert.deepEqual(walk(exportDir), []);

  // Once answered, the export goes and writes the redacted text.
  slow.release();
  await pending.waitFor({ state: "detached" });
  await go.click();
  await expect_toast(page, /^已导出 3 份脱敏文档至 /);
  const txt = walk(exportDir).find((f) => path.basename(f) === "故障排查记录_已脱敏.txt");
  assert.match(fs.readFileSync(txt, "utf8"), /〔[^〕]+〕/);

  // An answer for an earlier text is no answer: the edited document waits
  // again, the others keep theirs.
  fs.rmSync(exportDir, { recursive: true, force: true });
  slow.hold();
  await page.click("text=+ 空白");
  await page.locator("textarea.editor-text").fill("联系人：林晓舟，手机 13912345678。");
  await page.click("text=/^批量脱敏导出/");
  await sheet.waitFor();
  assert.match(await pending.textContent(), /^1 份文档尚在脱敏（剪贴板文本_\d\.txt），完成后即可导出。$/);
  assert.ok(await go.isDisabled());
  slow.release();
  await pending.waitFor({ state: "detached" });
  await go.click();
  await expect_toast(page, /^已导出 4 份脱敏文档至 /);
  const pasted = fs.readFileSync(walk(exportDir).find((f) => /^剪贴板文本_\d_已脱敏\.txt$/.test(path.basename(f))), "utf8");
  assert.ok(!pasted.includes("13912345678") && !pasted.includes("林晓舟"), pasted);
  await context.close();
});

test("a term marked for the session leaves the documents pending: export and copy wait for its answer", async () => {
  fs.rmSync(exportDir, { recursive: true, force: true });
  let slow;
  const { context, page } = await h.open({ setup: async (p) => (slow = await hold_redactions(p)) });
  slow.release();
  await page.click("text=+ 空白");
  await page.locator("textarea.editor-text").fill("项目代号青岚计划，由北辰（集团）公司牵头。");
  await page.waitForFunction(() => document.querySelector("[data-testid=preview-surface]")?.textContent.includes("青岚计划"));
  // The term's answer is held back: what the preview shows is the answer
  // to the text alone.
  slow.hold();
  await select_in_preview(page, "青岚计划");
  await page.locator(".selection-popover .popover-session").click();
  await page.getByRole("button", { name: "复制当前份" }).click();
  await expect_toast(page, "当前文档尚在脱敏，请稍候再复制");
  await page.keyboard.press("Control+e");
  const sheet = page.locator("[data-testid=export-sheet]");
  await sheet.waitFor();
  // No key file: only the pending answer keeps the export waiting.
  const withKey = sheet.locator(".sheet-check input[type=checkbox]");
  if (await withKey.isChecked()) await withKey.uncheck();
  const pending = sheet.locator("[data-testid=export-pending]");
  assert.match(await pending.textContent(), /^4 份文档尚在脱敏/);
  const go = sheet.locator("button", { hasText: "立即导出" });
  assert.ok(await go.isDisabled());
  await go.click({ force: true });
  await settle(page);
  assert.deepEqual(walk(exportDir), []);

  // With the answer to the term, the export writes it as a token.
  slow.release();
  await pending.waitFor({ state: "detached" });
  await go.click();
  await expect_toast(page, /^已导出 4 份脱敏文档至 /);
  const pasted = fs.readFileSync(walk(exportDir).find((f) => /^剪贴板文本_\d_已脱敏\.txt$/.test(path.basename(f))), "utf8");
  assert.ok(!pasted.includes("青岚计划"), pasted);
  await context.close();
});

test("the quick sheet writes back only the answer to the text it holds", async () => {
  let slow;
  const { context, page } = await h.open({ setup: async (p) => (slow = await hold_redactions(p)) });
  slow.release();
  await page.waitForFunction(() => window.__TR_EVENTS_READY__ === true);
  const clipboard = async () => (await h.invoke("cmd_read_clipboard_text")).value;
  const sheet = page.locator("[data-testid=quick-sheet]");
  await h.post("/__test/clipboard", "甲方联系人林晓舟，手机 13912345678。");
  await h.post("/__test/quick?action=redact");
  await page.waitForSelector("[data-testid=quick-preview] .tok");
  const write = sheet.locator(".sheet-footer .btn-primary");
  await page.waitForFunction(() => /^写回剪贴板/.test(document.querySelector("[data-testid=quick-sheet] .sheet-footer .btn-primary").textContent));

  // A new input whose answer is held back: the button waits, and neither it
  // nor Ctrl+Enter writes the earlier text's redaction.
  slow.hold();
  await page.locator("[data-testid=quick-input]").fill("乙方联系人周明远，手机 13800001111。");
  await page.waitForFunction(() => document.querySelector("[data-testid=quick-sheet] .sheet-footer .btn-primary").textContent === "脱敏中…");
  assert.ok(await write.isDisabled());
  await page.press("[data-testid=quick-input]", "Control+Enter");
  await write.click({ force: true });
  await settle(page);
  assert.equal(await sheet.count(), 1);
  assert.equal(await clipboard(), "甲方联系人林晓舟，手机 13912345678。");

  slow.release();
  await page.waitForFunction(() => /^写回剪贴板/.test(document.querySelector("[data-testid=quick-sheet] .sheet-footer .btn-primary").textContent));
  await page.press("[data-testid=quick-input]", "Control+Enter");
  await expect_toast(page, /^已写回脱敏文本至剪贴板/);
  const written = await clipboard();
  assert.match(written, /^乙方联系人/);
  assert.ok(!written.includes("13800001111") && !written.includes("林晓舟"), written);
  await context.close();
});

test("keys on a fresh gate never end the program; the exit is reached only past acceptance", async () => {
  await h.save_settings({ acceptedDisclaimerVersion: 0 });
  try {
    // Each sequence starts on a fresh gate, the focus on the box.
    const sequences = [
      ["Enter"],
      ["Tab", "Enter"],
      ["Tab", "Space"],
      ["Shift+Tab", "Enter"],
      ["Shift+Tab", "Space"],
      ["Tab", "Shift+Tab", "Shift+Tab", "Enter"],
      ["Shift+Tab", "Tab", "Tab", "Space"],
    ];
    for (const keys of sequences) {
      const { context, page } = await h.open();
      let exits = 0;
      await page.route("**/__bridge/invoke?cmd=cmd_exit_app", (route) => {
        exits++;
        return route.fulfill({ json: { ok: true, value: null } });
      });
      const gate = page.locator("[data-testid=disclaimer-sheet][data-mode=gate]");
      await gate.waitFor();
      await page.waitForFunction(() => document.activeElement?.type === "checkbox");
      for (const key of keys) await page.keyboard.press(key);
      await settle(page);
      assert.equal(exits, 0, keys.join(", "));
      assert.equal(await gate.count(), 1, keys.join(", "));
      assert.equal(await gate.getByRole("checkbox").isChecked(), false, keys.join(", "));
      await context.close();
    }

    // Tab reaches acceptance, unavailable and saying why; Shift+Tab the statement.
    const { context, page } = await h.open();
    const gate = page.locator("[data-testid=disclaimer-sheet][data-mode=gate]");
    await gate.waitFor();
    await page.waitForFunction(() => document.activeElement?.type === "checkbox");
    await page.keyboard.press("Tab");
    const accept = await page.evaluate(() => {
      const a = document.activeElement;
      return { text: a.textContent, disabled: a.getAttribute("aria-disabled"), why: document.getElementById(a.getAttribute("aria-describedby"))?.textContent };
    });
    assert.deepEqual(accept, { text: "同意并开始使用", disabled: "true", why: "请先勾选“我已阅读并同意上述免责声明”" });
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("Shift+Tab");
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "免责声明全文");
    // Ticked, acceptance takes Enter.
    await page.keyboard.press("Tab");
    await page.keyboard.press("Space");
    await page.keyboard.press("Tab");
    await page.keyboard.press("Enter");
    await gate.waitFor({ state: "detached" });
    await context.close();
  } finally {
    await h.save_settings({ acceptedDisclaimerVersion: 1 });
  }
});

test("a selected term keeps its paired brackets and its unit, and the popover shows it whole", async () => {
  const { context, page } = await h.open_ready();
  await page.click("text=+ 空白");
  await page.locator("textarea.editor-text").fill("主要设备由北辰（集团）公司提供。编号 1503 号，2050 年规划，共 150 台，占比 50%。");
  await page.waitForFunction(() => document.querySelector("[data-testid=preview-surface]").textContent.includes("占比"));
  const popover = page.locator(".selection-popover");
  const take = async (selected, term) => {
    await select_in_preview(page, selected);
    await popover.waitFor();
    assert.equal(await popover.locator("[data-testid=popover-term]").textContent(), term);
    assert.ok(await popover.locator("[data-testid=popover-term]").isVisible());
    await popover.locator(".popover-session").click();
    await expect_toast(page, `已仅在本次会话脱敏「${term}」（未写入永久词库）`);
    // Redacted again with it before the next selection.
    await page.waitForFunction((t) => !document.querySelector("[data-testid=preview-surface]").textContent.includes(t), term);
  };
  await take("北辰（集团）", "北辰（集团）");
  await take(" 50%。", "50%");
  const text = await page.locator("[data-testid=preview-surface]").textContent();
  assert.match(text, /^主要设备由〔[^〕]+〕公司提供。编号 1503 号，2050 年规划，共 150 台，占比 〔[^〕]+〕。$/);
  assert.equal((await preview_tokens(page)).length, 2);
  await context.close();
});

test("a double click exports once, and opens a sheet that stays open", async () => {
  fs.rmSync(exportDir, { recursive: true, force: true });
  const { context, page } = await h.open_ready();
  await page.click("text=批量脱敏导出 (3 份)");
  const sheet = page.locator("[data-testid=export-sheet]");
  await sheet.locator("[data-testid=export-passphrase]").fill("晴天");
  await sheet.locator("button", { hasText: "立即导出" }).dblclick();
  await expect_toast(page, /^已导出 3 份脱敏文档至 /);
  await settle(page);
  const written = walk(exportDir).map((f) => path.basename(f)).sort();
  assert.equal(written.length, 4, written.join("\n"));
  assert.ok(!written.some((f) => / \(\d+\)\./.test(f)), written.join("\n"));

  // The restore view's export, double-clicked, writes one set too.
  await page.keyboard.press("Control+2");
  await page.click("text=全部文档一键确认");
  await page.waitForSelector(".titlebar .tab-badge.ok");
  const restored = () => walk(exportDir).filter((f) => path.basename(path.dirname(f)) === "已还原");
  const before = restored().length;
  await page.locator("button", { hasText: "批量导出还原终稿" }).dblclick();
  await expect_toast(page, /^已批量导出 \d+ 份还原终稿$/);
  await settle(page);
  const count = Number(/\((\d+) 份\)/.exec(await page.locator("button", { hasText: "批量导出还原终稿" }).textContent())[1]);
  assert.equal(restored().length - before, count, restored().join("\n"));
  // The second click of a double click may come after a quick export has
  // ended: it is still no second export.
  const ended = restored().length;
  await page.locator("button", { hasText: "批量导出还原终稿" }).click();
  await expect_toast(page, /^已批量导出 \d+ 份还原终稿$/);
  await settle(page);
  assert.equal(restored().length - ended, count);
  await page.locator("button", { hasText: "批量导出还原终稿" }).dispatchEvent("click", { detail: 2 });
  await page.waitForTimeout(1500);
  assert.equal(restored().length - ended, count, "a late second click exported again");

  for (const [name, selector] of [["设置", "[data-testid=settings-sheet]"], ["联系我们", "[data-testid=contact-sheet]"]]) {
    await page.locator(".titlebar-actions").getByRole("button", { name, exact: true }).dblclick();
    await settle(page);
    assert.equal(await page.locator(selector).count(), 1, name);
    await page.keyboard.press("Escape");
    await page.waitForSelector(selector, { state: "detached" });
  }
  // The security panel opens once for a double click of its trigger; one
  // more click closes it.
  await page.locator("[data-security-trigger]").dblclick();
  await settle(page);
  assert.equal(await page.locator("[data-testid=security-panel]").count(), 1);
  await page.locator("[data-security-trigger]").click();
  await page.waitForSelector("[data-testid=security-panel]", { state: "detached" });
  await context.close();
});

test("placeholders of every field reach 4.5:1 in both themes", async () => {
  const low = [];
  try {
    for (const colorScheme of ["light", "dark"]) {
      await h.save_settings({ themeMode: colorScheme });
      const { context, page } = await h.open_ready({ colorScheme });
      // Each screen with its fields, checked with their placeholders showing.
      const check = async (label, scope) => {
        await page.waitForSelector(scope);
        const fields = page.locator(`${scope} :is(input, textarea)[placeholder]:visible`);
        assert.ok((await fields.count()) > 0, label);
        for (let i = 0; i < (await fields.count()); ++i) await fields.nth(i).fill("");
        for (const f of await page.evaluate(contrast_failures, scope)) low.push(`${colorScheme} ${label}: ${f}`);
      };
      await page.getByRole("button", { name: "剪贴板速脱" }).click();
      await check("quick sheet", "[data-testid=quick-sheet]");
      await page.keyboard.press("Escape");
      await page.click("text=批量脱敏导出 (3 份)");
      await check("export sheet", "[data-testid=export-sheet]");
      await page.keyboard.press("Escape");
      await page.keyboard.press("Control+2");
      await page.click("text=导入钥匙");
      await check("passphrase sheet", "[data-testid=passphrase-sheet]");
      await page.keyboard.press("Escape");
      await page.keyboard.press("Control+3");
      await check("word lists", "[data-testid=dict-view]");
      await page.locator("[data-testid=dict-view] [data-testid=profile-switcher] .profile-pill").click();
      await page.click("text=+ 新建项目词库包");
      await check("new pack", "[role=dialog][aria-modal=true]");
      await page.keyboard.press("Escape");
      await context.close();
    }
  } finally {
    await h.save_settings({ themeMode: "system" });
  }
  assert.deepEqual(low, []);
});

test("a three-digit badge reads 99+ and moves no title-bar tab", async () => {
  const { context, page } = await h.open_ready({ viewport: { width: 1060, height: 680 } });
  let fuzzy = 0;
  await page.route("**/__bridge/invoke?cmd=cmd_restore_batch", async (route) => {
    const response = await route.fetch();
    const body = joined_reply(await response.text());
    const results = Array.isArray(body.value) ? body.value : body.value?.results;
    if (fuzzy > 0 && results?.[0]) results[0].fuzzyCount = fuzzy;
    await route.fulfill({ response, body: reply_in_one_part(body) });
  });
  const tabs = () => page.locator(".titlebar .seg-tab").evaluateAll((list) => list.map((t) => t.getBoundingClientRect().toJSON()));
  const still = await tabs();
  await page.keyboard.press("Control+2");
  await page.waitForSelector(".titlebar .tab-badge.warn");
  assert.deepEqual(await tabs(), still);
  // The queue's badge names its count in full on hovering.
  const queued = page.locator(".titlebar .tab-badge").first();
  assert.equal(await queued.getAttribute("title"), `队列中共 ${/^\d+/.exec(await queued.textContent())[0]} 份文档`);
  fuzzy = 131;
  await page.locator("textarea.editor-text").press("End");
  await page.keyboard.type("。");
  await page.waitForFunction(() => document.querySelector(".titlebar .tab-badge.warn")?.textContent === "99+ 疑似");
  assert.deepEqual(await tabs(), still);
  await context.close();
});

test("a closed sheet gives the focus back to its opener, or to the view's main field", async () => {
  const focused = (page) =>
    page.evaluate(() => {
      const a = document.activeElement;
      return a?.getAttribute("aria-label") || a?.textContent?.trim() || a?.tagName;
    });
  await h.save_settings({ acceptedDisclaimerVersion: 0, onboardingCompleted: false });
  try {
    // The tour after the gate: its opener went with the gate.
    const { context, page } = await h.open();
    const gate = page.locator("[data-testid=disclaimer-sheet][data-mode=gate]");
    await gate.getByRole("checkbox").check();
    await gate.getByRole("button", { name: "同意并开始使用" }).click();
    await page.locator("[data-testid=onboarding-tour]").waitFor();
    await page.keyboard.press("Escape");
    await page.locator("[data-testid=onboarding-tour]").waitFor({ state: "detached" });
    assert.equal(await focused(page), "原文编辑");

    // The walkthrough from the security panel: back to the panel's control.
    await page.click("[data-security-trigger]");
    await page.getByRole("button", { name: "查看 10 秒原理演练" }).click();
    await page.waitForSelector("[data-testid=walkthrough]");
    await page.keyboard.press("Escape");
    await page.waitForSelector("[data-testid=walkthrough]", { state: "detached" });
    assert.equal(await page.evaluate(() => document.activeElement?.hasAttribute("data-security-trigger")), true);

    // The pack sheets from the pack menu: back to the menu's pill.
    for (const item of ["+ 新建项目词库包", "管理当前词库（重命名 / 导入导出 / 删除）"]) {
      await page.locator("[data-testid=profile-switcher] .profile-pill").first().click();
      await page.getByRole("menuitem", { name: item }).click();
      await page.waitForSelector("[role=dialog][aria-modal=true]");
      await page.keyboard.press("Escape");
      await page.waitForSelector("[role=dialog][aria-modal=true]", { state: "detached" });
      assert.equal(await page.evaluate(() => document.activeElement?.classList.contains("profile-pill")), true, item);
    }
    // Escape in the menu itself: back to the pill too.
    await page.locator("[data-testid=profile-switcher] .profile-pill").first().focus();
    await page.keyboard.press("Enter");
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("role")), "menuitemradio");
    await page.keyboard.press("Escape");
    await page.waitForSelector(".profile-menu", { state: "detached" });
    assert.equal(await page.evaluate(() => document.activeElement?.classList.contains("profile-pill")), true, "menu");
    await context.close();
  } finally {
    await h.save_settings({ acceptedDisclaimerVersion: 1, onboardingCompleted: false });
  }
});

test("one Escape closes only the top sheet", async () => {
  const { context, page } = await h.open_ready();
  await page.waitForFunction(() => window.__TR_EVENTS_READY__ === true);
  const settings = page.locator("[data-testid=settings-sheet]");
  const quick = page.locator("[data-testid=quick-sheet]");
  await page.keyboard.press("Control+,");
  await settings.waitFor();
  // The tray's item or the global shortcut opens the quick sheet over it.
  await h.post("/__test/quick?action=redact");
  await quick.waitFor();
  await page.keyboard.press("Escape");
  await quick.waitFor({ state: "detached" });
  await settle(page);
  assert.equal(await settings.count(), 1);
  await page.keyboard.press("Escape");
  await settings.waitFor({ state: "detached" });

  // The same over the walkthrough.
  await page.click("[data-security-trigger]");
  await page.getByRole("button", { name: "查看 10 秒原理演练" }).click();
  await page.waitForSelector("[data-testid=walkthrough]");
  await h.post("/__test/quick?action=restore");
  await quick.waitFor();
  await page.keyboard.press("Escape");
  await quick.waitFor({ state: "detached" });
  await settle(page);
  assert.equal(await page.locator("[data-testid=walkthrough]").count(), 1);
  await context.close();
});
