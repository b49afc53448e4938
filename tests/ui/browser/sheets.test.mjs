// The export, key and discovered-term sheets, the quick clipboard sheet, the
// word-list editor and the word-list packs, driven as a user would against
// the real backend behind tools/devserver. Everything written goes below the
// test's temporary home. Screens are saved to TR_UI_OUT/screens.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { Harness, WAIT_MS, docx_bytes, expect_toast, screenshotDir, walk } from "./harness.mjs";

const h = new Harness();
let exportDir;

before(async () => {
  await h.start();
  exportDir = path.join(h.home, "exports");
  await h.settle_user(exportDir);
});

after(() => h.stop());

const open_ready = (options) => h.open_ready(options);

test("batch export writes the redacted documents and a key that imports only with its passphrase", async () => {
  const { context, page } = await open_ready();
  await page.click("text=批量脱敏导出 (3 份)");
  const sheet = page.locator("[data-testid=export-sheet]");
  await sheet.waitFor();
  assert.equal(await sheet.getAttribute("role"), "dialog");
  assert.equal(await sheet.locator(".sheet-title").textContent(), "批量脱敏导出 (3 份)");
  // The unticked sample with a secrecy mark is named as skipped.
  assert.equal(await sheet.locator(".sheet-banner").textContent(), "已自动跳过 1 份含密级标识文档（项目周例会纪要.docx）。");
  const rows = await sheet.locator(".export-file-name").allTextContents();
  // The samples have no source file: the Word and Excel ones are written as text.
  const names = ["关于追加风电项目投资的请示_已脱敏.txt", "供应商台账_已脱敏.txt", "故障排查记录_已脱敏.txt"];
  assert.deepEqual(rows, names);
  assert.match(await sheet.locator(".export-file-count >> nth=2").textContent(), /^[1-9]\d* 处脱敏$/);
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
  await expect_toast(page, /^已导出 3 份脱敏文档至 /);
  assert.equal(await sheet.count(), 0);

  const written = walk(exportDir);
  const keys = written.filter((f) => f.endsWith(".qmap"));
  assert.equal(keys.length, 1, written.join("\n"));
  assert.match(path.basename(keys[0]), /^批量任务_\d+条\.qmap$/);
  assert.equal(path.basename(path.dirname(keys[0])), "映射与词库");
  const txt = written.find((f) => path.basename(f) === "故障排查记录_已脱敏.txt");
  assert.ok(txt, written.join("\n"));
  // The redacted text: tokens in place of the findings, the rest kept.
  const exportedText = fs.readFileSync(txt, "utf8");
  assert.match(exportedText, /〔[^〕]+〕/);
  assert.match(exportedText, /^2024-05-18 14:32 值班工程师/);
  const documents = written.filter((f) => path.basename(path.dirname(f)) !== "映射与词库");
  assert.deepEqual(documents.map((f) => path.basename(f)).sort(), [...names].sort(), written.join("\n"));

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
    await h.post("/__test/dialog", JSON.stringify(keys[0]));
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
  await expect_toast(page, /^已保存加密还原钥匙：.+批量任务_\d+条.*\.qmap$/);
  await page.click("text=阅后即焚");
  await page.click("text=导出统一还原钥匙 (.qmap)");
  await expect_toast(page, "当前会话暂无可导出的还原映射");
  assert.equal(await ps.count(), 0);
  await context.close();
});

test("the export sheet sums up a Word file's hidden properties and the switch stores its choice", async () => {
  const { context, page } = await open_ready();
  const file = path.join(h.home, "合同.docx");
  fs.writeFileSync(file, docx_bytes("甲方：北辰重工", "张三丰"));
  await h.post("/__test/dialog", JSON.stringify([file]));
  await page.keyboard.press("Control+o");
  await page.locator(".queue-item-name", { hasText: "合同.docx" }).waitFor();
  await page.locator("button", { hasText: /^批量脱敏导出/ }).click();
  const summary = page.locator("[data-testid=export-sheet] [data-testid=metadata-summary]");
  await page.waitForFunction(() => /张三丰/.test(document.querySelector("[data-testid=metadata-summary]")?.textContent ?? ""));
  const scrubbed = (await h.invoke("cmd_get_settings")).value.scrubOfficeMetadata;
  const action = (on) => (on ? "自动清理/脱敏" : "已保留（未清理）");
  assert.match(await summary.textContent(), new RegExp(`^已发现 \\d+ 项隐藏属性：.*张三丰.*，导出时${action(scrubbed).replace(/[()（）/]/g, ".")}$`));
  await page.locator("[data-testid=export-sheet] .switch").click();
  await page.waitForFunction((a) => document.querySelector("[data-testid=metadata-summary]").textContent.endsWith(a), action(!scrubbed));
  for (const end = Date.now() + WAIT_MS; Date.now() < end && (await h.invoke("cmd_get_settings")).value.scrubOfficeMetadata === scrubbed; ) {
    await new Promise((r) => setTimeout(r, 30));
  }
  assert.equal((await h.invoke("cmd_get_settings")).value.scrubOfficeMetadata, !scrubbed);
  await page.locator("[data-testid=export-sheet] .switch").click();
  await page.keyboard.press("Escape");
  await page.locator("[data-testid=export-sheet]").waitFor({ state: "detached" });
  await context.close();
});

test("an Office export replaces what the preview shows, not every original the session once found", async () => {
  const { context, page } = await open_ready();
  const file = path.join(h.home, "值班表.docx");
  fs.writeFileSync(file, docx_bytes("值班电话13800138000", "值班员"));
  await h.post("/__test/dialog", JSON.stringify([file]));
  await page.keyboard.press("Control+o");
  await page.locator(".queue-item-main", { hasText: "值班表.docx" }).click();
  await page.waitForFunction(() =>
    [...document.querySelectorAll("[data-testid=preview-surface] .tok")].some((t) => t.textContent.startsWith("〔号")),
  );
  // With the contact rule off the preview shows the phone number again.
  const contact = page.locator(".rule-chip:has-text('证件与联系') input");
  await contact.click();
  await page.waitForFunction(
    () => document.querySelector("[data-testid=preview-surface]")?.textContent.includes("值班电话13800138000") ?? false,
  );
  await page.locator("button", { hasText: /^批量脱敏导出/ }).click();
  const sheet = page.locator("[data-testid=export-sheet]");
  await sheet.waitFor();
  if ((await sheet.locator("[data-testid=export-passphrase]").count()) > 0) {
    await sheet.locator("text=同时导出 AES-256-GCM 加密统一还原钥匙 (.qmap)").click();
  }
  await sheet.locator("button", { hasText: "立即导出" }).click();
  await expect_toast(page, /^已导出 \d+ 份脱敏文档至 /);
  const exported = walk(exportDir).filter((f) => path.basename(f) === "值班表_已脱敏.docx");
  assert.equal(exported.length, 1, walk(exportDir).join("\n"));
  const loaded = await h.invoke("cmd_load_files", { paths: exported });
  assert.ok(loaded.ok, JSON.stringify(loaded));
  assert.match(JSON.stringify(loaded.value), /值班电话13800138000/);
  assert.doesNotMatch(JSON.stringify(loaded.value), /〔号/);

  await contact.click();
  for (const end = Date.now() + WAIT_MS; Date.now() < end && !(await h.invoke("cmd_get_settings")).value.rules.contact; ) {
    await new Promise((r) => setTimeout(r, 30));
  }
  assert.equal((await h.invoke("cmd_get_settings")).value.rules.contact, true);
  await context.close();
});

test("discovered terms are picked in their sheet, an untick kept across openings", async () => {
  const { context, page } = await open_ready();
  await page.locator("button", { hasText: "勾选收纳" }).click();
  const sheet = page.locator("[data-testid=discovered-sheet]");
  const title = await sheet.locator(".sheet-title").textContent();
  const n = Number(/^收纳本地模型新发现词 \((\d+)\)$/.exec(title)?.[1]);
  assert.ok(n >= 2, title);
  const labels = await sheet.locator(".sheet-check").allTextContents();
  await sheet.locator(".sheet-check >> nth=0").locator("input").uncheck();
  await sheet.locator("button", { hasText: "取消" }).click();
  await page.locator("button", { hasText: "勾选收纳" }).click();
  assert.equal(await sheet.locator(".sheet-check >> nth=0").locator("input").isChecked(), false);
  await sheet.locator("button", { hasText: "收入词库" }).click();
  await expect_toast(page, `已收纳 ${n - 1} 个词到必脱词库`);
  const stored = await wait_stored((p) => p.dictRaw.includes(labels[1]));
  assert.ok(!stored.dictRaw.split("\n").some((l) => l.startsWith(labels[0] + " ")), stored.dictRaw);
  await context.close();
});

test("the quick sheet redacts and restores through the clipboard, and the session clear forgets it", async () => {
  const { context, page } = await open_ready({ viewport: { width: 1060, height: 680 } });
  const clipboard = async () => (await h.invoke("cmd_read_clipboard_text")).value;
  const sheet = page.locator("[data-testid=quick-sheet]");
  await h.post("/__test/clipboard", "请致电 13700001111 联系北辰重工");
  await h.post("/__test/quick?action=redact");
  await page.waitForSelector('[data-testid=quick-sheet][data-mode="redact"]');
  await page.waitForSelector("[data-testid=quick-preview] .tok");
  assert.equal(await page.textContent("[data-testid=quick-count]"), "命中 2 处");
  assert.match(await sheet.locator(".quick-shortcut").textContent(), /^Alt\+Shift\+R/);
  await page.screenshot({ path: path.join(screenshotDir(), "quick-redact-light-minimum.png") });
  // Plain Enter in the input adds a line; Ctrl+Enter writes back.
  await page.press("[data-testid=quick-input]", "Control+Enter");
  await expect_toast(page, "已写回脱敏文本至剪贴板（命中 2 处，已缓存还原映射）");
  assert.equal(await sheet.count(), 0);
  const redacted = await clipboard();
  assert.match(redacted, /^请致电 〔号01〕 联系〔企01〕/);
  assert.ok(!redacted.includes("13700001111"));

  // The AI's reply, with a marker it put in square brackets.
  await h.post("/__test/clipboard", "已回电 [号01]，〔企01〕 同意。");
  await h.post("/__test/quick?action=restore");
  await page.waitForSelector('[data-testid=quick-sheet][data-mode="restore"]');
  // Text left in the input stays until the clipboard is read again.
  assert.match(await page.inputValue("[data-testid=quick-input]"), /13700001111/);
  await sheet.locator("button", { hasText: "重新读取剪贴板" }).click();
  await expect_toast(page, "已重新读取系统剪贴板");
  // The bracketed marker is restored without any confirmation, by the cached text.
  await page.waitForFunction(() => document.querySelectorAll("[data-testid=quick-preview] .tok-restored").length === 2);
  assert.deepEqual(await page.locator("[data-testid=quick-preview] .tok-restored").allTextContents(), ["13700001111", "北辰重工"]);
  assert.match(await page.textContent("[data-testid=quick-count]"), /^还原 [12] 处$/);
  await sheet.locator("button", { hasText: "写回剪贴板" }).click();
  await expect_toast(page, /^已写回还原终稿至剪贴板（还原 [12] 处）$/);
  assert.equal(await clipboard(), "已回电 13700001111，北辰重工 同意。");

  // "阅后即焚" forgets the quick text and the cached mappings with the session.
  await page.click("text=阅后即焚");
  await h.post("/__test/clipboard", "");
  await h.post("/__test/quick?action=restore");
  await page.waitForSelector('[data-testid=quick-sheet][data-mode="restore"]');
  assert.equal(await page.inputValue("[data-testid=quick-input]"), "");
  assert.equal(await sheet.locator(".seg-tab >> nth=1").textContent(), "剪贴板速还 (0 条映射)");
  assert.equal(
    await page.textContent("[data-testid=quick-preview]"),
    "暂无速脱映射缓存，请先执行一次「剪贴板速脱」或批量脱敏。",
  );
  await page.keyboard.press("Escape");
  await context.close();
});

// Waits until `locator` matches `n` elements (the page renders after its events).
async function wait_count(locator, n) {
  for (const end = Date.now() + WAIT_MS; Date.now() < end && (await locator.count()) !== n; ) await new Promise((r) => setTimeout(r, 30));
  assert.equal(await locator.count(), n);
}

async function wait_text(locator, text) {
  for (const end = Date.now() + WAIT_MS; Date.now() < end && (await locator.textContent()) !== text; ) await new Promise((r) => setTimeout(r, 30));
  assert.equal(await locator.textContent(), text);
}

// The default pack as stored by the backend.
const stored_pack = async (id = "default") => (await h.invoke("cmd_get_profile", { profileId: id })).value;
async function wait_stored(predicate, id) {
  for (const end = Date.now() + WAIT_MS; Date.now() < end; ) {
    const p = await stored_pack(id);
    if (p && predicate(p)) return p;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error("the pack was not stored as expected: " + JSON.stringify(await stored_pack(id)));
}

test("the word list is edited in list and text mode, the whitelist by tags", async () => {
  const { context, page } = await open_ready({ colorScheme: "dark", viewport: { width: 1060, height: 680 } });
  await page.keyboard.press("Control+3");
  const view = page.locator("[data-testid=dict-view]");
  await view.waitFor();
  const rows = view.locator(".dict-row .dict-primary");
  const before = await rows.count();
  assert.ok(before > 0);
  // Add with aliases in four separators: the group comes first, stored at once.
  await view.locator("[data-testid=dict-add-name]").fill("东岳能源集团有限公司");
  await view.locator("[data-testid=dict-add-aliases]").fill("东岳、东岳能源，DY|东岳能源集团有限公司");
  await view.locator("[data-testid=dict-add-aliases]").press("Enter");
  assert.equal(await rows.first().textContent(), "东岳能源集团有限公司");
  assert.deepEqual(await view.locator(".dict-row >> nth=0").locator(".dict-alias").allTextContents(), ["东岳×", "东岳能源×", "DY×"]);
  await wait_stored((p) => p.dictRaw.startsWith("东岳能源集团有限公司 | 东岳 | 东岳能源 | DY => 企\n"));
  // The filter and search keep the counts of all groups; a delete hits the shown row.
  const orgPill = view.locator(".dict-pill >> nth=1");
  const orgCount = await orgPill.textContent();
  await orgPill.click();
  await view.locator("input[placeholder='搜索词条...']").fill("dy");
  await wait_count(rows, 1);
  assert.equal(await orgPill.textContent(), orgCount);
  await view.locator(".dict-row >> nth=0").locator("button[aria-label='删除 东岳能源集团有限公司']").click();
  await wait_stored((p) => !p.dictRaw.includes("东岳"));
  await view.locator("input[placeholder='搜索词条...']").fill("");
  await view.locator(".dict-pill >> nth=0").click();

  // Text mode keeps comments and blank lines as typed; one save after the typing.
  await view.locator("button", { hasText: "文本模式" }).click();
  const text = view.locator("[data-testid=dict-text]");
  await text.fill("# 客户\n\n西岭化工 | 西岭 => 企");
  await wait_stored((p) => p.dictRaw === "# 客户\n\n西岭化工 | 西岭 => 企");
  await view.locator("button", { hasText: "返回列表模式" }).click();
  await wait_count(rows, 1);
  // A list edit stores the canonical form: comment and blank line gone.
  await view.locator(".dict-row .dict-add-alias").click();
  await view.locator(".dict-alias-input").fill("西岭化工集团");
  await view.locator(".dict-alias-input").press("Enter");
  await wait_stored((p) => p.dictRaw === "西岭化工 | 西岭 | 西岭化工集团 => 企");

  // Whitelist: added once, removed by its ×.
  const white = view.locator("[data-testid=white-input]");
  const count = () => view.locator(".dict-white-count").textContent();
  const n = parseInt(await count(), 10);
  await white.fill("  西部电力监管处  ");
  await white.press("Enter");
  await white.fill("西部电力监管处");
  await white.press("Enter");
  await wait_text(view.locator(".dict-white-count"), `${n + 1} 条`);
  await wait_stored((p) => p.whitelist.filter((w) => w === "西部电力监管处").length === 1);
  await page.screenshot({ path: path.join(screenshotDir(), "wordlist-dark-minimum.png") });
  await view.locator("button[aria-label='移除 西部电力监管处']").click();
  await wait_stored((p) => !p.whitelist.includes("西部电力监管处"));
  await wait_text(view.locator(".dict-white-count"), `${n} 条`);

  // At the minimum window size the add rows show their placeholders whole.
  const clipped = await page.evaluate(() =>
    [...document.querySelectorAll("[data-testid=dict-view] .dict-addrow input[placeholder]")].flatMap((input) => {
      const style = getComputedStyle(input);
      const probe = document.createElement("span");
      probe.style.cssText = `position:absolute;visibility:hidden;white-space:pre;font:${style.font};letter-spacing:${style.letterSpacing}`;
      probe.textContent = input.placeholder;
      document.body.appendChild(probe);
      const room = input.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      const need = probe.getBoundingClientRect().width;
      probe.remove();
      return need > room ? [`${input.placeholder}: ${need} > ${room}`] : [];
    }),
  );
  assert.deepEqual(clipped, []);

  // A malformed department file: its name and the parser's position, no quoted source.
  const bad = h.write_file("坏配置.toml", 'version = 1\nwhitelist = ["a" "b"]\n');
  await h.post("/__test/dialog", JSON.stringify(bad));
  await view.locator("button", { hasText: "导入配置" }).click();
  await expect_toast(page, "导入配置失败：");
  const message = await page.textContent(".toast .toast-message");
  assert.match(message, /^导入配置失败：「坏配置\.toml」不是有效的 TOML 配置文件（第 2 行，第 \d+ 列有误）$/);
  assert.ok(!message.includes("\n") && !message.includes("^") && !message.includes(" | "), message);
  await context.close();
});

// The pack pill names the active pack once the refreshed pack list has arrived,
// which may be after the toast.
const pill_reads = (page, text) =>
  page.waitForFunction((t) => document.querySelector("[data-testid=dict-view] .profile-pill")?.textContent === t, text);

test("packs are created, switched, renamed, exported, deleted and imported", async () => {
  const { context, page } = await open_ready();
  await page.keyboard.press("Control+3");
  const view = page.locator("[data-testid=dict-view]");
  const pill = view.locator(".profile-pill");
  const modal = page.locator("[data-testid=profile-modal]");
  const create = async (name) => {
    await pill.click();
    await view.locator(".profile-action", { hasText: "+ 新建项目词库包" }).click();
    assert.equal(await modal.getAttribute("aria-label"), "新建项目词库包");
    await modal.locator("[data-testid=profile-name]").fill(name);
    await modal.locator("[data-testid=profile-name]").press("Enter");
    await modal.waitFor({ state: "detached" });
  };
  await create("华东项目");
  await expect_toast(page, "已创建并切换至项目词库「华东项目」");
  await pill_reads(page, "词库：华东项目 ▾");
  assert.equal(await view.locator(".dict-packhint").textContent(), "正在编辑「华东项目」专属词库（脱敏时自动叠加「通用」基础词库）");
  await wait_count(view.locator(".dict-row"), 0);
  // The empty pack's panes say so, and say how to fill them.
  assert.equal(
    await view.locator("[data-testid=dict-empty]").textContent(),
    "「华东项目」还没有专属必脱词：在上方添加，或「批量粘贴导入」；「通用」基础词库照常叠加生效。",
  );
  assert.equal(await view.locator("[data-testid=white-empty]").textContent(), "「华东项目」还没有专属白名单：在上方添加；「通用」白名单照常叠加生效。");
  await create("华东项目");
  await expect_toast(page, "已创建并切换至项目词库「华东项目 (2)」");
  await pill_reads(page, "词库：华东项目 (2) ▾");

  // The menu lists every pack; the default one first with its tag.
  await pill.click();
  await wait_count(view.locator(".profile-item .profile-name"), 3);
  const items = await view.locator(".profile-item .profile-name").allTextContents();
  assert.deepEqual(items, ["通用", "华东项目", "华东项目 (2)"]);
  await view.locator(".profile-item", { hasText: /^华东项目\d+ 词$/ }).click();
  await expect_toast(page, "已切换至项目词库「华东项目」（叠加「通用」基础词库）");

  // Manage: an empty name is refused in the sheet; a taken one by the backend.
  await view.locator("button", { hasText: "管理词库包" }).click();
  assert.equal(await modal.getAttribute("aria-label"), "管理当前词库包");
  const nameInput = modal.locator("[data-testid=profile-name]");
  await nameInput.fill("  ");
  await modal.locator("button", { hasText: "保存名称" }).click();
  assert.equal(await modal.locator(".profile-error").textContent(), "名称不能为空");
  await nameInput.fill("华东项目 (2)");
  await nameInput.press("Enter");
  await modal.locator(".profile-error", { hasText: "已存在名为「华东项目 (2)」的词库包，请换一个名称" }).waitFor();
  await nameInput.fill("华东改造");
  await nameInput.press("Enter");
  await modal.waitFor({ state: "detached" });
  await expect_toast(page, "已将词库包重命名为「华东改造」");
  await pill_reads(page, "词库：华东改造 ▾");

  // A term for the project, then export to JSON.
  await view.locator("[data-testid=dict-add-name]").fill("临港枢纽");
  await view.locator("[data-testid=dict-add-name]").press("Enter");
  await view.locator("button", { hasText: "管理词库包" }).click();
  await modal.locator("button", { hasText: "导出当前词库包 (.json)" }).click();
  await expect_toast(page, /^已导出词库包：.*\.json$/);
  const exported = walk(exportDir).filter((f) => f.endsWith(".json"));
  assert.equal(exported.length, 1);
  assert.match(fs.readFileSync(exported[0], "utf8"), /临港枢纽/);

  // Delete asks first; "取消" only withdraws the question.
  await modal.locator("button", { hasText: "删除「华东改造」词库包" }).click();
  await modal.locator("text=确认永久删除「华东改造」？删除后将自动切回「通用」。").waitFor();
  await modal.locator(".profile-danger button", { hasText: "取消" }).click();
  await modal.locator("button", { hasText: "删除「华东改造」词库包" }).click();
  await modal.locator("button", { hasText: "确认删除" }).click();
  await modal.waitFor({ state: "detached" });
  await expect_toast(page, "已删除项目词库包并切回「通用」");
  await pill_reads(page, "词库：通用 ▾");

  // Import the exported file: a new pack, switched to.
  await view.locator("button", { hasText: "管理词库包" }).click();
  assert.equal(await modal.locator("button", { hasText: "保存名称" }).count(), 0);
  await h.post("/__test/dialog", JSON.stringify(exported[0]));
  await modal.locator("button", { hasText: "导入词库包 (.json)" }).click();
  await modal.waitFor({ state: "detached" });
  await expect_toast(page, "已导入并切换至词库包「华东改造」");
  assert.equal(await view.locator(".dict-row .dict-primary").allTextContents().then((t) => t.join()), "临港枢纽");
  await page.screenshot({ path: path.join(screenshotDir(), "packs-light.png") });
  await context.close();
});
