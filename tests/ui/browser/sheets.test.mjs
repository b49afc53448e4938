// The export, key and discovered-term sheets, the quick clipboard sheet, the
// word-list editor and the word-list packs, driven as a user would against
// the real backend behind tools/devserver. Everything written goes below the
// test's temporary home. Screens are saved to TR_UI_OUT/screens.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { Harness, expect_toast, screenshotDir } from "./harness.mjs";

const h = new Harness();
let exportDir;

before(async () => {
  await h.start();
  exportDir = path.join(h.home, "exports");
  await h.save_settings({
    acceptedDisclaimerVersion: 1,
    autoOpenFolder: false,
    customExportDir: exportDir,
    autoCheckUpdates: false,
  });
});

after(() => h.stop());

async function open_ready(options) {
  const opened = await h.open(options);
  await opened.page.waitForSelector("[data-testid=preview-surface] .tok");
  return opened;
}

const walk = (dir) =>
  fs.existsSync(dir)
    ? fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => (e.isDirectory() ? walk(path.join(dir, e.name)) : [path.join(dir, e.name)]))
    : [];

test("batch export writes the redacted documents and a key that imports only with its passphrase", async () => {
  const { context, page } = await open_ready();
  await page.click("text=批量脱敏导出 (4 份)");
  const sheet = page.locator("[data-testid=export-sheet]");
  await sheet.waitFor();
  assert.equal(await sheet.getAttribute("role"), "dialog");
  assert.equal(await sheet.locator(".sheet-title").textContent(), "批量脱敏导出 (4 份)");
  const rows = await sheet.locator(".export-file-name").allTextContents();
  assert.deepEqual(rows, [
    "关于追加风电项目投资的请示_已脱敏.docx",
    "供应商台账_已脱敏.xlsx",
    "故障排查记录_已脱敏.txt",
    "项目周例会纪要_已脱敏.docx",
  ]);
  // The samples have no source file: nothing to inspect.
  assert.equal(
    await sheet.locator("[data-testid=metadata-summary]").textContent(),
    "未检出作者/批注等隐形属性，导出时将自动保护文档结构。",
  );
  // The key option is on: a blank passphrase blocks the export; off, it does not.
  const pass = sheet.locator("[data-testid=export-passphrase]");
  assert.equal(await pass.getAttribute("type"), "password");
  assert.equal(await pass.getAttribute("autocomplete"), "off");
  const go = sheet.locator("button", { hasText: "立即导出" });
  await pass.fill("   ");
  assert.ok(await go.isDisabled());
  await sheet.locator("text=同时导出 AES-256-GCM 加密统一还原钥匙 (.qmap)").click();
  assert.ok(await go.isEnabled());
  assert.equal(await pass.count(), 0);
  await sheet.locator("text=同时导出 AES-256-GCM 加密统一还原钥匙 (.qmap)").click();
  await pass.fill("  晴天 42  ");
  await page.screenshot({ path: path.join(screenshotDir(), "export-sheet-light.png") });
  await go.click();
  await expect_toast(page, /^已导出 4 份脱敏文档至 /);
  assert.equal(await sheet.count(), 0);

  const written = walk(exportDir);
  const keys = written.filter((f) => f.endsWith(".qmap"));
  assert.equal(keys.length, 1, written.join("\n"));
  assert.match(path.basename(keys[0]), /^批量任务_\d+条\.qmap$/);
  assert.equal(path.basename(path.dirname(keys[0])), "映射与词库");
  const txt = written.find((f) => path.basename(f) === "故障排查记录_已脱敏.txt");
  assert.ok(txt, written.join("\n"));
  assert.doesNotMatch(fs.readFileSync(txt, "utf8"), /13\d{9}/);
  assert.equal(written.filter((f) => f.endsWith(".docx")).length, 2);

  // The key imports into the restore view: a wrong passphrase is refused by the
  // backend and changes nothing; the right one, typed with spaces, is taken.
  const mappingCount = () => page.textContent("[data-testid=mapping-count]");
  const before = await mappingCount();
  await page.click("text=阅后即焚");
  await expect_toast(page, "已清空队列与所有内存映射");
  assert.notEqual(await mappingCount(), before);
  await page.keyboard.press("Control+2");
  const import_with = async (passphrase) => {
    await page.click("text=导入钥匙");
    const ps = page.locator("[data-testid=passphrase-sheet]");
    assert.equal(await ps.locator(".sheet-title").textContent(), "输入 .qmap 还原钥匙口令");
    const input = ps.locator("[data-testid=passphrase-input]");
    assert.equal(await input.getAttribute("type"), "password");
    assert.equal(await input.getAttribute("autocomplete"), "off");
    assert.ok(await ps.locator("button", { hasText: "继续选择文件" }).isDisabled());
    await h.post("/__test/dialog", JSON.stringify([keys[0]]));
    await input.fill(passphrase);
    await input.press("Enter");
    await ps.waitFor({ state: "detached" });
  };
  await import_with("晴天 43");
  await expect_toast(page, "解密失败：口令错误或文件已损坏");
  assert.equal(await mappingCount(), "共享映射：0 条");
  await import_with(" 晴天 42 ");
  await expect_toast(page, /^已导入 \d+ 条还原映射$/);
  assert.equal(await mappingCount(), before);

  // A key written from the restore view; with an empty table nothing opens.
  await page.click("text=导出统一还原钥匙 (.qmap)");
  const ps = page.locator("[data-testid=passphrase-sheet]");
  assert.equal(await ps.locator(".sheet-title").textContent(), "设置 .qmap 还原钥匙口令");
  await ps.locator("[data-testid=passphrase-input]").fill("k");
  await ps.locator("button", { hasText: "加密导出" }).click();
  await expect_toast(page, /^已保存加密还原钥匙：.*批量任务_\d+条\.qmap$/);
  await page.click("text=阅后即焚");
  await page.click("text=导出统一还原钥匙 (.qmap)");
  await expect_toast(page, "当前会话暂无可导出的还原映射");
  assert.equal(await ps.count(), 0);
  await context.close();
});
