// The session's tokens against the real backend behind tools/devserver: a
// text copied early in a session restores exactly after later captures, a
// clearing of the queue and new documents; and loaded Office files in the
// restore queue are read-only until made plain-text copies. An imported key
// counts as the session's tokens.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { Harness, docx_bytes, expect_toast, select_in_preview } from "./harness.mjs";

const h = new Harness();

before(async () => {
  await h.start();
  // A user past the disclaimer who copies without the guard note; exports go
  // below the test's home and open no file manager.
  await h.save_settings({
    acceptedDisclaimerVersion: 1,
    autoOpenFolder: false,
    customExportDir: path.join(h.home, "exports"),
    autoCheckUpdates: false,
    appendGuardPrompt: false,
  });
});

after(() => h.stop());

// A page on an empty session.
async function open_empty() {
  const opened = await h.open();
  await opened.page.waitForSelector("[data-testid=preview-surface] .tok");
  await opened.page.click("text=阅后即焚");
  await expect_toast(opened.page, "已清空队列与所有内存映射");
  return opened;
}

async function wait_preview(page, text) {
  await page.waitForFunction((t) => document.querySelector("[data-testid=preview-surface]")?.textContent === t, text);
}

async function new_clipboard_doc(page, text) {
  await h.post("/__test/clipboard", text);
  await page.click("text=从剪贴板新建速脱");
  await wait_preview(page, text);
}

async function capture_org(page, term) {
  await select_in_preview(page, term);
  const popover = page.locator(".selection-popover");
  await popover.waitFor();
  await popover.locator(".popover-cat", { hasText: "企" }).first().click();
  await expect_toast(page, `已将「${term}」按 [企] 加入必脱词库`);
}

async function copy_redacted(page) {
  await page.click("button:text-is('复制当前份')");
  await expect_toast(page, "已复制脱敏文本");
  return page.evaluate(() => navigator.clipboard.readText());
}

// Pastes `text` as the only document of the restore queue and waits for its restore.
async function restore_alone(page, text) {
  await page.click("[role=tab] >> text=批量还原");
  await page.locator(".gate-bar").waitFor();
  const remove = page.locator(".queue-item-remove");
  while ((await remove.count()) > 0) await remove.first().click();
  await page.locator("section[aria-label=待还原队列] button:text-is('+ 粘贴文本')").click();
  await page.locator("section[aria-label='AI 返回稿'] textarea").fill(text);
  await page.waitForFunction(
    (t) => document.querySelector("[data-testid=restored-surface]")?.textContent !== t &&
      !!document.querySelector("[data-testid=restored-surface] .tok-restored"),
    text,
  );
  const restored = await page.textContent("[data-testid=restored-surface]");
  const gate = await page.textContent(".gate-bar .gate-text");
  const fuzzy = await page.locator("[data-testid=restored-surface] .tok-fuzzy").count();
  await page.click("[role=tab] >> text=批量脱敏");
  return { restored, gate, fuzzy };
}

test("a text copied early in the session restores exactly after later captures, a clearing and a new document", async () => {
  const { context, page } = await open_empty();
  const text = "乙方北辰科技向甲方华北某公司交付设备。";
  await new_clipboard_doc(page, text);
  await capture_org(page, "华北某公司");
  await wait_preview(page, "乙方北辰科技向甲方〔企01〕交付设备。");
  const first = await copy_redacted(page);
  assert.equal(first, "乙方北辰科技向甲方〔企01〕交付设备。");

  // A second term: the first keeps its token, the new one comes after it.
  await capture_org(page, "北辰科技");
  await wait_preview(page, "乙方〔企02〕向甲方〔企01〕交付设备。");
  const second = await copy_redacted(page);

  let r = await restore_alone(page, first);
  assert.equal(r.restored, text);
  assert.equal(r.gate, "共 1 份文档：已精准还原 1 处 · 全部零残留 · 可放心批量发稿");
  assert.equal(r.fuzzy, 0);

  // Cleared, then a new document: its term is numbered after the session's.
  await page.click("button:text-is('清空')");
  await expect_toast(page, "已清空 1 份待处理文档（已保留会话还原映射）");
  await new_clipboard_doc(page, "东岳物流承运设备。");
  await capture_org(page, "东岳物流");
  await wait_preview(page, "〔企03〕承运设备。");
  assert.equal(await page.textContent("[data-testid=mapping-count]"), "共享映射：3 条");

  r = await restore_alone(page, second);
  assert.equal(r.restored, text);
  assert.equal(r.gate, "共 1 份文档：已精准还原 2 处 · 全部零残留 · 可放心批量发稿");
  assert.equal(r.fuzzy, 0);
  r = await restore_alone(page, first);
  assert.equal(r.restored, text);
  await context.close();
});

test("a Word file loaded into the restore queue is read-only until made a plain-text copy", async () => {
  const { context, page } = await open_empty();
  await page.click("[role=tab] >> text=批量还原");
  const file = path.join(h.home, "简历_已脱敏.docx");
  fs.writeFileSync(file, docx_bytes("〔企01〕负责交付", "张三"));
  await h.post("/__test/dialog", JSON.stringify([file]));
  await page.locator("section[aria-label=待还原队列] button:text-is('导入 AI 返回稿')").click();
  await expect_toast(page, "已导入 1 份待还原文档");
  const editor = page.locator("section[aria-label='AI 返回稿']");
  const area = editor.locator("textarea");
  await page.waitForFunction(() => document.querySelector("section[aria-label='AI 返回稿'] textarea").value.includes("〔企01〕"));
  const loaded = await area.inputValue();
  assert.equal(await editor.locator(".readonly-bar span").textContent(), "原格式文件默认只读，导出时直接按原 XML 结构安全替换");
  assert.equal(await area.getAttribute("readonly"), "");
  await area.press("End");
  await page.keyboard.type("EDITED-BY-USER");
  assert.equal(await area.inputValue(), loaded);

  await editor.locator("button:text-is('转为纯文本副本编辑')").click();
  await expect_toast(page, "已转为纯文本副本，现在可自由编辑（导出时将输出为 .txt 纯文本）");
  assert.equal(await page.textContent(".queue-item.active .queue-item-name"), "简历_已脱敏_纯文本副本.txt");
  assert.equal(await editor.locator(".readonly-bar").count(), 0);
  await area.press("End");
  await page.keyboard.type("EDITED-BY-USER");
  assert.equal(await area.inputValue(), loaded + "EDITED-BY-USER");
  await page.locator("button", { hasText: "批量导出还原终稿 (1 份)" }).click();
  await expect_toast(page, "已批量导出 1 份还原终稿");
  const dir = path.join(h.home, "exports", "已还原");
  const names = fs.readdirSync(dir);
  assert.equal(names.length, 1);
  assert.match(names[0], /\.txt$/);
  assert.ok(fs.readFileSync(path.join(dir, names[0]), "utf8").includes("EDITED-BY-USER"));
  await context.close();
});

test("an imported key's tokens count as used: its originals keep them, new ones number after them", async () => {
  const { context, page } = await open_empty();
  const entry = (token, orig) => ({ token, orig, category: "org", source: "dict" });
  const made = await h.invoke("cmd_export_qmap", {
    mappings: [entry("〔企07〕", "南山集团"), entry("〔企09〕", "旧单位")],
    passphrase: "钥匙 1",
    autoOpenFolder: false,
  });
  assert.ok(made.ok, String(made.error));
  await new_clipboard_doc(page, "南山集团与西岭公司合作。");
  await capture_org(page, "南山集团");
  await wait_preview(page, "〔企01〕与西岭公司合作。");

  await page.click("[role=tab] >> text=批量还原");
  await page.locator("section[aria-label=待还原队列] button:text-is('导入钥匙')").click();
  const sheet = page.locator("[data-testid=passphrase-sheet]");
  await h.post("/__test/dialog", JSON.stringify(made.value));
  await sheet.locator("[data-testid=passphrase-input]").fill("钥匙 1");
  await sheet.locator("[data-testid=passphrase-input]").press("Enter");
  await expect_toast(page, "已导入 2 条还原映射");
  await page.click("[role=tab] >> text=批量脱敏");
  await wait_preview(page, "〔企07〕与西岭公司合作。");
  await capture_org(page, "西岭公司");
  await wait_preview(page, "〔企07〕与〔企10〕合作。");
  assert.equal(await page.textContent("[data-testid=mapping-count]"), "共享映射：3 条");
  await context.close();
});

test("a key that gives session tokens other originals is imported only when the user goes on", async () => {
  const { context, page } = await open_empty();
  const entry = (token, orig) => ({ token, orig, category: "org", source: "dict" });
  const made = await h.invoke("cmd_export_qmap", {
    mappings: [entry("〔企01〕", "旧单位")],
    passphrase: "钥匙 2",
    autoOpenFolder: false,
  });
  assert.ok(made.ok, String(made.error));
  await new_clipboard_doc(page, "东湖集团与北岭公司合作。");
  await capture_org(page, "东湖集团");
  await wait_preview(page, "〔企01〕与北岭公司合作。");

  const import_key = async () => {
    await page.click("[role=tab] >> text=批量还原");
    await page.locator("section[aria-label=待还原队列] button:text-is('导入钥匙')").click();
    const sheet = page.locator("[data-testid=passphrase-sheet]");
    await h.post("/__test/dialog", JSON.stringify(made.value));
    await sheet.locator("[data-testid=passphrase-input]").fill("钥匙 2");
    await sheet.locator("[data-testid=passphrase-input]").press("Enter");
    const question = page.locator("[data-testid=key-import-sheet]");
    await question.waitFor();
    assert.equal(
      await question.locator("[data-testid=key-import-question]").textContent(),
      "导入的钥匙与当前会话中 1 个标记的含义不同：导入后，此前复制出去的文本将按钥匙还原。",
    );
    return question;
  };

  // "取消": the session keeps its table.
  let question = await import_key();
  await question.locator("button:text-is('取消')").click();
  await question.waitFor({ state: "detached" });
  await page.click("[role=tab] >> text=批量脱敏");
  await wait_preview(page, "〔企01〕与北岭公司合作。");
  assert.equal(await page.textContent("[data-testid=mapping-count]"), "共享映射：1 条");

  // "继续导入": the key's table, on which the original gets a new token.
  question = await import_key();
  await question.locator("button:text-is('继续导入')").click();
  await expect_toast(page, "已导入 1 条还原映射");
  await question.waitFor({ state: "detached" });
  await page.click("[role=tab] >> text=批量脱敏");
  await wait_preview(page, "〔企02〕与北岭公司合作。");
  assert.equal(await page.textContent("[data-testid=mapping-count]"), "共享映射：2 条");
  await context.close();
});
