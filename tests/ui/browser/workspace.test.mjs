// The redaction and restore workspaces driven as a user would, against the
// real backend behind tools/devserver: pasting and loading documents, live
// tokens, low-confidence navigation, term capture with undo, secrecy banners,
// clearing with undo, restoring AI-rewritten text through the fuzzy gate,
// keyboard shortcuts, both themes. Screens are saved to TR_UI_OUT/screens.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { Harness, WAIT_MS, expect_toast, preview_tokens, screenshotDir, select_in_preview, set_model_confidence } from "./harness.mjs";

const h = new Harness();

before(async () => {
  await h.start();
  await h.settle_user(path.join(h.home, "exports"));
});

after(() => h.stop());

const queueNames = (page) => page.locator(".queue-item-name").allTextContents();
const activeName = (page) => page.locator(".queue-item.active .queue-item-name").textContent();

const open_ready = (options) => h.open_ready(options);

async function select_doc(page, name) {
  await page.locator(".queue-item-main", { hasText: name }).click();
  await page.waitForFunction((n) => document.querySelector(".queue-item.active .queue-item-name")?.textContent === n, name);
}

test("samples are redacted live and each edit redacts again", async () => {
  const { context, page } = await open_ready();
  assert.deepEqual(await queueNames(page), [
    "关于追加风电项目投资的请示.docx",
    "供应商台账.xlsx",
    "故障排查记录.txt",
    "项目周例会纪要.docx",
  ]);
  assert.equal(await page.textContent(".pane-title >> nth=0"), "待处理队列 (4)");
  assert.equal(await page.textContent(".seg-tab.active .tab-badge"), "4 份");
  // The active sample: its word-list companies become 〔企..〕 tokens.
  const tokens = await preview_tokens(page);
  assert.ok(tokens.includes("〔企01〕"), tokens.join(","));
  assert.ok(!(await page.textContent("[data-testid=preview-surface]")).includes("澜沧新能源科技股份有限公司"));
  const count = await page.textContent(".preview-count");
  assert.match(count, /^本份识别 \d+ 处$/);
  // A fresh install: the switcher and the pack sheet count the built-in lists in force.
  const switcher = page.locator("[data-testid=profile-switcher]").first();
  await switcher.locator(".profile-pill").click();
  assert.equal(await switcher.locator(".profile-item.active .profile-count").textContent(), "4 词");
  await switcher.locator(".profile-action", { hasText: "管理当前词库" }).click();
  const sheet = page.locator("[data-testid=profile-modal]");
  assert.deepEqual(await sheet.locator(".profile-counts span").allTextContents(), ["专属必脱词：4 条", "专属白名单：7 条"]);
  // The page's shortcuts rest while the pack sheet is open, as under every sheet.
  await page.keyboard.press("Control+3");
  assert.equal(await page.locator("[data-testid=dict-view]").count(), 0);
  await page.keyboard.press("Escape");
  await sheet.waitFor({ state: "detached" });

  // Typing a new phone number: its token appears without any other action.
  const editor = page.locator("textarea.editor-text");
  await editor.fill("联系 13700001111 与北辰重工");
  await page.waitForFunction(() => document.querySelector("[data-testid=preview-surface]").textContent.startsWith("联系 〔号"));
  assert.equal(await page.textContent(".pane-meta >> nth=0"), "20 字");
  // Layer chips: one per layer with findings; a click dims the other layers.
  const chips = await page.locator(".source-count-chip").allTextContents();
  assert.deepEqual(chips, ["词库 1", "正则 1"]);
  await page.click(".source-count-chip.source-dict");
  assert.equal(await page.locator(".tok.dimmed").count(), 1);
  assert.equal(await page.locator(".tok.source-regex.dimmed").count(), 1);
  await page.click(".source-count-chip.source-dict");
  assert.equal(await page.locator(".tok.dimmed").count(), 0);
  // The status bar counts the session mapping table.
  assert.match(await page.textContent("[data-testid=mapping-count]"), /^共享映射：\d+ 条$/);
  await page.screenshot({ path: path.join(screenshotDir(), "redact-light.png") });
  await context.close();
});

test("an edit asks for the edited document alone; the others keep their answers, and shared originals their tokens", async () => {
  const asked = [];
  const { context, page } = await open_ready({
    setup: (p) =>
      p.route("**/__bridge/invoke?cmd=cmd_redact_batch", (route) => {
        asked.push(JSON.parse(route.request().postData()).req);
        return route.continue();
      }),
  });
  const editor = page.locator("textarea.editor-text");
  const firstName = await activeName(page);
  const first = await editor.inputValue();
  const firstTokens = await preview_tokens(page);
  assert.equal(asked.at(-1).docs.length, 4);
  const before = asked.length;

  // A blank document, then the first sample's text typed into it.
  await page.click("text=+ 空白");
  await page.waitForFunction(() => document.querySelector(".queue-item.active .queue-item-name")?.textContent.startsWith("剪贴板文本_"));
  await editor.fill(first);
  await page.waitForFunction(
    (want) => JSON.stringify([...document.querySelectorAll("[data-testid=preview-surface] .tok")].map((t) => t.textContent)) === want,
    JSON.stringify(firstTokens),
    { timeout: WAIT_MS },
  );
  // Each request since carried the new document only, with the table: the
  // entries added to the one the backend holds from the request before.
  const since = asked.slice(before);
  assert.ok(since.length >= 1);
  // The table each request stands for, as the backend holds it (a request
  // built on a table no longer held is refused, then sent whole).
  const tables = [];
  let held = { name: "", entries: [] };
  for (const req of asked) {
    if (req.sessionTableBase !== undefined && req.sessionTableBase !== held.name) {
      tables.push(null);
      continue;
    }
    const entries = req.sessionTableBase !== undefined ? [...held.entries, ...req.sessionMappings] : req.sessionMappings;
    held = { name: req.sessionTableKey, entries };
    tables.push(entries);
  }
  for (const [i, req] of since.entries()) {
    assert.equal(req.docs.length, 1, JSON.stringify(req.docs.map((d) => d.name)));
    assert.match(req.docs[0].name, /^剪贴板文本_/);
    assert.ok(req.sessionTableBase, `request ${i} sent its table whole`);
    assert.ok(tables[before + i].length > 0);
  }
  assert.equal(since.at(-1).docs[0].content, first);

  // Every document still has its answer: nothing waits in the export sheet,
  // and the first sample shows the tokens it showed.
  await page.keyboard.press("Control+e");
  const sheet = page.locator("[data-testid=export-sheet]");
  await sheet.waitFor();
  assert.equal(await sheet.locator("[data-testid=export-pending]").count(), 0);
  await page.keyboard.press("Escape");
  await sheet.waitFor({ state: "detached" });
  await select_doc(page, firstName);
  assert.deepEqual(await preview_tokens(page), firstTokens);
  assert.equal(asked.length, before + since.length);
  await context.close();
});

test("document text is shown as text, never as markup", async () => {
  const { context, page } = await open_ready();
  await page.click("text=+ 空白");
  await page.waitForFunction(() => document.querySelector(".queue-item.active .queue-item-name")?.textContent === "剪贴板文本_5.txt");
  const hostile = '<img src=x onerror="window.__owned=1"><b>北辰重工</b>';
  await page.locator("textarea.editor-text").fill(hostile);
  // The company gets the next 企 number of the session, after the samples' ones.
  await page.waitForFunction(() => /^〔企\d\d〕$/.test(document.querySelector("[data-testid=preview-surface] .tok")?.textContent ?? ""));
  const token = await page.textContent("[data-testid=preview-surface] .tok");
  assert.equal(await page.textContent("[data-testid=preview-surface]"), `<img src=x onerror="window.__owned=1"><b>${token}</b>`);
  assert.equal(await page.locator("[data-testid=preview-surface] img, [data-testid=preview-surface] b").count(), 0);
  assert.equal(await page.evaluate(() => window.__owned), undefined);
  await context.close();
});

test("secrecy banner: unticked document, pill, dismissal until the next edit", async () => {
  const { context, page } = await open_ready();
  await select_doc(page, "项目周例会纪要.docx");
  const banner = page.locator(".banner-danger");
  await banner.waitFor();
  assert.equal(
    await banner.locator(".banner-text").textContent(),
    "当前文档含密级标识（内部资料、工作秘密）：已默认移出批量导出勾选，此类资料不推荐使用本工具，按规定不应发送至外部 AI。",
  );
  const item = page.locator(".queue-item", { hasText: "项目周例会纪要.docx" });
  assert.equal(await item.locator(".pill-danger").textContent(), "含密级");
  assert.equal(await item.locator(".queue-check").isChecked(), false);
  await page.click("text=知道了");
  await banner.waitFor({ state: "detached" });
  await page.locator("textarea.editor-text").press("End");
  await page.keyboard.type("。");
  await banner.waitFor();
  await context.close();
});

test("loading files through the dialog: ticks, and one report naming each failed file", async () => {
  const { context, page } = await open_ready();
  const secret = h.write_file("机密纪要.txt", "机密 内容：苍梧水利工程局");
  const broken = h.write_file("损坏.docx", "not a zip at all");
  await h.post("/__test/dialog", JSON.stringify([secret, broken, path.join(h.home, "gone.txt")]));
  await page.keyboard.press("Control+o");
  // One report: what came in, how many failed, and each failure with its file's name and reason.
  await expect_toast(page, "已导入 1 份文档，2 份失败：");
  const lines = (await page.textContent(".toast .toast-message")).split("\n");
  assert.equal(lines.length, 3, lines.join(" / "));
  assert.match(lines[1], /^损坏\.docx：.*DOCX 失败: .+/);
  assert.match(lines[2], /^gone\.txt：.+/);
  assert.equal(await activeName(page), "机密纪要.txt");
  const item = page.locator(".queue-item", { hasText: "机密纪要.txt" });
  assert.equal(await item.locator(".queue-check").isChecked(), false);
  await page.waitForFunction(() => document.querySelector("[data-testid=preview-surface]").textContent.includes("〔企"));
  await context.close();
});

test("clearing the queue keeps the session mappings; undo brings the documents back", async () => {
  const { context, page } = await open_ready();
  await select_doc(page, "供应商台账.xlsx");
  const mappings = await page.textContent("[data-testid=mapping-count]");
  await page.click("button:text-is('清空')");
  await expect_toast(page, "已清空 4 份待处理文档（已保留会话还原映射）");
  assert.equal(await page.locator(".queue-item").count(), 0);
  assert.equal(await page.textContent("[data-testid=preview-surface]"), "请在左侧选择、拖入或粘贴文档。");
  assert.equal(await page.textContent("[data-testid=mapping-count]"), mappings);
  assert.equal(
    await page.getAttribute("textarea.editor-text", "placeholder"),
    "拖入文档至左侧，或点击「从剪贴板新建速脱」立即开始...",
  );
  await page.screenshot({ path: path.join(screenshotDir(), "redact-empty.png") });
  await page.click(".toast-action");
  await expect_toast(page, "已恢复 4 份待处理文档");
  assert.equal(await activeName(page), "供应商台账.xlsx");
  await page.waitForSelector("[data-testid=preview-surface] .tok");

  // "阅后即焚" empties everything of the session, mappings included.
  await page.click("text=阅后即焚");
  await expect_toast(page, "已清空队列与所有内存映射");
  assert.equal(await page.textContent("[data-testid=mapping-count]"), "共享映射：0 条");
  assert.equal(await page.locator(".queue-item").count(), 0);

  // On the empty queue: a new document straight from the clipboard.
  await h.post("/__test/clipboard", "回电 13700001111");
  await page.click("text=从剪贴板新建速脱");
  await expect_toast(page, "已读取剪贴板并完成实时脱敏");
  assert.equal(await activeName(page), "剪贴板速脱_1.txt");
  await page.waitForFunction(() => document.querySelector("[data-testid=preview-surface]").textContent.startsWith("回电 〔号"));
  await context.close();
});

test("term capture: a selected term joins the word list, and undo takes it back", async () => {
  const { context, page } = await open_ready();
  await select_doc(page, "故障排查记录.txt");
  await page.waitForFunction(() => document.querySelector("[data-testid=preview-surface]").textContent.includes("值班工程师"));
  await select_in_preview(page, "值班工程师");
  const popover = page.locator(".selection-popover");
  await popover.waitFor();
  assert.equal(await popover.locator("[data-testid=popover-term]").textContent(), "值班工程师");
  assert.equal(await popover.locator(".popover-cat").first().getAttribute("title"), "按「单位 / 企业」加入必脱词库");
  await popover.locator(".popover-more").click();
  assert.equal(await popover.locator(".popover-more-menu button").count(), 11);
  await popover.locator(".popover-cat", { hasText: "项" }).click();
  await expect_toast(page, "已将「值班工程师」按 [项] 加入必脱词库");
  await page.waitForFunction(() => !document.querySelector("[data-testid=preview-surface]").textContent.includes("值班工程师"));
  assert.ok((await preview_tokens(page)).some((t) => t.startsWith("〔项")));
  await page.click(".toast-action");
  await expect_toast(page, "已撤销「值班工程师」的划词入库");
  await page.waitForFunction(() => document.querySelector("[data-testid=preview-surface]").textContent.includes("值班工程师"));
  // The pack on disk follows: the undo stored the old word list again.
  const pack = await h.invoke("cmd_get_profile", { profileId: "default" });
  assert.ok(!pack.value.dictRaw.includes("值班工程师"));

  // Session only: redacted as 词 without touching the word list.
  await select_in_preview(page, "网关");
  await page.locator(".selection-popover .popover-session").click();
  await expect_toast(page, "已仅在本次会话脱敏「网关」（未写入永久词库）");
  await page.waitForFunction(() => [...document.querySelectorAll("[data-testid=preview-surface] .tok")].some((t) => t.textContent.startsWith("〔词")));
  // A selection across a token shows no popover.
  await page.evaluate(() => {
    const s = document.querySelector("[data-testid=preview-surface]");
    const range = document.createRange();
    range.setStart(s.firstChild, 0);
    range.setEnd(s, s.childNodes.length);
    document.getSelection().removeAllRanges();
    document.getSelection().addRange(range);
    s.dispatchEvent(new MouseEvent("mouseup", { bubbles: true }));
  });
  assert.equal(await page.locator(".selection-popover").count(), 0);
  await context.close();
});

test("Escape closes the selection popover for good while the selection stands", async () => {
  const { context, page } = await open_ready();
  await select_doc(page, "故障排查记录.txt");
  await page.waitForFunction(() => document.querySelector("[data-testid=preview-surface]").textContent.includes("值班工程师"));
  await select_in_preview(page, "值班工程师");
  const popover = page.locator(".selection-popover");
  await popover.waitFor();
  await page.keyboard.press("Escape");
  // The key-ups that follow in the preview (the Escape's own, a Shift) keep it closed.
  await page.evaluate(() => {
    const surface = document.querySelector("[data-testid=preview-surface]");
    for (const key of ["Escape", "Shift"]) surface.dispatchEvent(new KeyboardEvent("keyup", { key, bubbles: true }));
  });
  await popover.waitFor({ state: "detached" });
  assert.equal(await page.evaluate(() => document.getSelection().toString()), "值班工程师");
  // Another selection opens it again.
  await select_in_preview(page, "网关");
  await popover.waitFor();
  assert.equal(await popover.locator("[data-testid=popover-term]").textContent(), "网关");
  await context.close();
});

test("token inspector: whitelist a rule finding, save a model finding to the word list", async () => {
  const { context, page } = await open_ready();
  await select_doc(page, "供应商台账.xlsx");
  const regex = page.locator("[data-testid=preview-surface] .tok.source-regex").first();
  const token = await regex.textContent();
  await regex.click();
  const inspector = page.locator(".token-inspector");
  await inspector.waitFor();
  assert.equal(await inspector.locator(".inspector-source").textContent(), "确定性正则");
  assert.equal(await inspector.locator(".inspector-scope").textContent(), "作用域：跨文档共享映射");
  assert.equal(await inspector.locator("select").count(), 0);
  assert.equal(await page.locator(".tok.selected").first().textContent(), token);
  const orig = await inspector.locator(".inspector-orig").textContent();
  await inspector.locator("text=加入白名单").click();
  await expect_toast(page, `已将「${orig}」加入永不脱敏白名单`);
  await inspector.waitFor({ state: "detached" });
  await page.waitForFunction((o) => document.querySelector("[data-testid=preview-surface]").textContent.includes(o), orig);

  // A model finding: the category list starts on its category.
  const model = page.locator("[data-testid=preview-surface] .tok.source-model").first();
  await model.click();
  await inspector.waitFor();
  const name = await inspector.locator(".inspector-orig").textContent();
  const select = inspector.getByLabel("词库分类");
  assert.equal(await select.inputValue(), "人");
  assert.equal(await select.locator("option").count(), 15);
  assert.equal(await select.locator("option").first().textContent(), "单位（企）");
  await inspector.locator("text=存为词库").click();
  await expect_toast(page, `已将「${name}」收入本单位必脱词库（人）`);
  await page.waitForFunction(
    (n) => [...document.querySelectorAll("[data-testid=preview-surface] .tok.source-dict")].some((t) => t.title === "" && t.textContent.startsWith("〔人")),
    name,
  );
  const pack = await h.invoke("cmd_get_profile", { profileId: "default" });
  assert.ok(pack.value.dictRaw.startsWith(`${name} => 人\n`), pack.value.dictRaw);
  await context.close();
});

test("low-confidence model findings: marks, tooltips and arrow-key navigation", async () => {
  const { context, page } = await h.open();
  // The built-in model gives no confidences; the real answers get them here:
  // 林晓舟 exactly at the threshold, the other model findings below it.
  await set_model_confidence(page, (seg) => (seg.orig === "林晓舟" ? 0.85 : 0.5));
  await page.waitForSelector("[data-testid=preview-surface] .tok");
  await page.click("text=+ 空白");
  await page.locator("textarea.editor-text").fill("参会：王经理。联系人：林晓舟。值班工程师：宋一帆。");
  await page.waitForSelector("[data-testid=preview-surface] .tok.source-model");
  const models = await page.locator("[data-testid=preview-surface] .tok.source-model").count();
  const lows = page.locator("[data-testid=preview-surface] .tok.low-confidence");
  const n = await lows.count();
  // Every model finding but the one at exactly 0.85.
  assert.equal(n, models - 1);
  assert.ok(n >= 1, `model tokens ${models}`);
  assert.equal(await lows.first().getAttribute("title"), "低置信度模型识别（50%），建议点击核对");
  const button = page.locator(".low-conf-nav-btn");
  assert.equal(await button.textContent(), `下一处待核对 (${n})`);
  assert.equal(await button.getAttribute("title"), "逐条核对低置信度模型识别项（支持 ↑/↓ 键跳转）");

  // From the start, ↑ goes to the last entry and opens it in the inspector.
  await page.locator("[data-testid=preview-surface]").focus();
  await page.keyboard.press("ArrowUp");
  assert.equal(await button.textContent(), `下一处待核对 (${n}/${n})`);
  const inspector = page.locator(".token-inspector");
  await inspector.waitFor();
  assert.equal(await inspector.locator(".inspector-source").textContent(), "本地模型建议 · 置信度 50%");
  await page.keyboard.press("ArrowDown");
  assert.equal(await button.textContent(), `下一处待核对 (1/${n})`);
  await button.click();
  assert.equal(await button.textContent(), `下一处待核对 (${n > 1 ? 2 : 1}/${n})`);
  await page.keyboard.press("ArrowUp");
  // Arrow keys in a text field stay with the field.
  await page.locator("textarea.editor-text").focus();
  await page.keyboard.press("ArrowDown");
  assert.equal(await button.textContent(), `下一处待核对 (1/${n})`);
  await page.screenshot({ path: path.join(screenshotDir(), "redact-low-confidence.png") });
  // Another document resets the position.
  await select_doc(page, "故障排查记录.txt");
  await select_doc(page, "剪贴板文本_5.txt");
  assert.equal(await button.textContent(), `下一处待核对 (${n})`);
  await context.close();
});

test("at the minimum window size the preview header, inspector and popover show everything", async () => {
  const { context, page } = await h.open({ viewport: { width: 1060, height: 680 } });
  // Low confidences for every model finding, so that the step button shows.
  await set_model_confidence(page, () => 0.5);
  await page.waitForSelector("[data-testid=preview-surface] .tok");
  await page.click("text=+ 空白");
  const filler = Array.from({ length: 14 }, (_, i) => `第 ${i + 1} 行：设备运行平稳，巡检记录齐全，未见异常情况。`).join("\n");
  await page.locator("textarea.editor-text").fill(`${filler}\n联系人：林晓舟\n${filler}`);
  const button = page.locator(".low-conf-nav-btn");
  await button.waitFor();
  await button.click();
  const inspector = page.locator(".token-inspector");
  await inspector.waitFor();
  const layout = await page.evaluate(() => {
    const rect = (el) => el.getBoundingClientRect();
    const pane = rect(document.querySelector(".preview-pane"));
    const title = document.querySelector(".preview-title");
    const words = document.createRange();
    words.selectNodeContents(title.firstChild);
    const count = document.querySelector(".preview-count");
    const ins = rect(document.querySelector(".token-inspector"));
    const surface = rect(document.querySelector("[data-testid=preview-surface]"));
    const shown = [...document.querySelectorAll("[data-testid=preview-surface] .tok.selected")]
      .map(rect)
      .filter((r) => r.top >= surface.top && r.bottom <= surface.bottom);
    const close = rect(document.querySelector(".token-inspector button:last-of-type, .inspector-close"));
    const orig = rect(document.querySelector(".inspector-orig"));
    return {
      title: title.firstChild.textContent,
      titleWhole: rect(words).right <= rect(title).right + 0.5,
      countWhole: count.scrollWidth <= count.clientWidth && rect(count).right <= pane.right && rect(count).width > 0,
      tokenShown: shown.length > 0,
      tokenCovered: shown.some((r) => r.left < ins.right && ins.left < r.right && r.top < ins.bottom && ins.top < r.bottom),
      closeInHead: close.bottom <= orig.top,
    };
  });
  assert.deepEqual(layout, { title: "脱敏预览", titleWhole: true, countWhole: true, tokenShown: true, tokenCovered: false, closeInHead: true });

  // The popover beside the pane's right edge: inside the window, its buttons inside its box.
  await page.locator(".inspector-close").click();
  await page.evaluate(() => {
    const surface = document.querySelector("[data-testid=preview-surface]");
    const walker = document.createTreeWalker(surface, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const i = n.data.indexOf("异常情况");
      if (i < 0) continue;
      const range = document.createRange();
      range.setStart(n, i);
      range.setEnd(n, i + 4);
      document.getSelection().removeAllRanges();
      document.getSelection().addRange(range);
      surface.dispatchEvent(new MouseEvent("mouseup", { bubbles: true }));
      return;
    }
  });
  const popover = page.locator(".selection-popover");
  await popover.waitFor();
  const fit = await page.evaluate(() => {
    const box = document.querySelector(".selection-popover").getBoundingClientRect();
    const out = [...document.querySelectorAll(".selection-popover > *")]
      .map((el) => [el.textContent, el.getBoundingClientRect()])
      .filter(([, r]) => r.left < box.left - 0.5 || r.right > box.right + 0.5)
      .map(([t]) => t);
    return { inWindow: box.left >= 0 && box.right <= innerWidth, out };
  });
  assert.deepEqual(fit, { inWindow: true, out: [] });
  await page.screenshot({ path: path.join(screenshotDir(), "redact-minimum-popover.png") });
  await context.close();
});

test("restore: an AI-rewritten marker is held until confirmed; the export gate", async () => {
  const { context, page } = await open_ready();
  await page.keyboard.press("Control+2");
  const gate = page.locator(".gate-bar");
  await gate.waitFor();
  // Three ticked samples become three AI copies; the first's first marker is in [ ].
  assert.deepEqual(await queueNames(page), [
    "关于追加风电项目投资的请示_AI润色.docx",
    "供应商台账_AI润色.xlsx",
    "故障排查记录_AI润色.txt",
  ]);
  await page.waitForSelector(".gate-bar.warn");
  assert.match(await gate.locator(".gate-text").textContent(), /^共 3 份文档：已精准还原 \d+ 处 · 发现 1 处疑似被 AI 改写标记$/);
  assert.equal(await page.textContent(".seg-tab.active .tab-badge"), "1 疑似");
  const fuzzy = page.locator("[data-testid=restored-surface] .tok-fuzzy");
  assert.match(await fuzzy.textContent(), /^\[.\d\d\]$/);
  assert.match(await fuzzy.getAttribute("title"), /^疑似原标记 〔.\d\d〕 → .+，请确认$/);
  await page.screenshot({ path: path.join(screenshotDir(), "restore-fuzzy.png") });

  // Export refused while the mark stands.
  await page.click("text=批量导出还原终稿 (3 份)");
  await expect_toast(page, "仍有 1 处疑似被 AI 改写标记未确认，已拦截批量导出");

  await page.click("text=确认当前文档疑似项");
  await expect_toast(page, "已确认当前文档疑似标记");
  await page.waitForSelector(".gate-bar.ok");
  assert.match(await gate.locator(".gate-text").textContent(), /^共 3 份文档：已精准还原 \d+ 处 · 全部零残留 · 可放心批量发稿$/);
  assert.equal(await fuzzy.count(), 0);

  // Editing the text brings the mark back; "全部文档一键确认" settles it again.
  await page.locator("textarea.editor-text").press("End");
  await page.keyboard.type(" ");
  await page.waitForSelector(".gate-bar.warn");
  await page.click("text=全部文档一键确认");
  await expect_toast(page, "已确认全部文档疑似标记，达到零残留状态");
  await page.waitForSelector(".gate-bar.ok");
  await page.keyboard.press("Control+e");
  await expect_toast(page, "已批量导出 3 份还原终稿");
  assert.equal(fs.readdirSync(path.join(h.home, "exports", "已还原")).length, 3);

  // Restored words in green, and bare text with "高亮原词" off.
  const restored = page.locator("[data-testid=restored-surface] .tok-restored");
  assert.match(await restored.first().getAttribute("title"), /^由 〔.\d\d〕 精准还原$/);
  await page.click("text=高亮原词");
  await page.waitForFunction(() => !document.querySelector("[data-testid=restored-surface] .tok-restored"));
  await context.close();
});

test("restore: redaction answers with an unchanged mapping table ask no new restore", async () => {
  const { context, page } = await open_ready();
  const restores = async () => (await h.calls()).filter((c) => c === "cmd_restore_batch").length;
  await page.keyboard.press("Control+2");
  // The demonstration's documents restored: its answer is in.
  await page.waitForSelector(".gate-bar.warn");
  const before = await restores();
  await page.keyboard.press("Control+1");
  // A blank document: no tokens of its own.
  await page.click("text=+ 空白");
  const editor = page.locator("textarea.editor-text");
  await editor.focus();
  // Plain text: each answer brings the same mapping table again.
  for (const text of ["。", "平常的一句话"]) {
    await page.keyboard.insertText(text);
    await page.waitForFunction(
      (s) => document.querySelector("[data-testid=preview-surface]").textContent.endsWith(s),
      text,
      { timeout: WAIT_MS },
    );
  }
  // A new phone number: a new entry, so the restore is asked again, once.
  await page.keyboard.insertText("电话13812345678");
  await page.waitForFunction(
    () => /电话〔号\d\d〕$/.test(document.querySelector("[data-testid=preview-surface]").textContent),
    null,
    { timeout: WAIT_MS },
  );
  const deadline = Date.now() + WAIT_MS;
  while ((await restores()) === before && Date.now() < deadline) await page.waitForTimeout(50);
  assert.equal(await restores(), before + 1);
  await context.close();
});

test("restore: typing into an empty restore queue starts a pasted document", async () => {
  const { context, page } = await open_ready();
  await page.click("text=阅后即焚");
  assert.equal(await page.locator("[data-testid=restored-surface]").count(), 0);
  await page.click("[role=tab] >> text=批量还原");
  assert.equal(await page.textContent("[data-testid=restored-surface]"), "请先在「批量脱敏」中处理文档或导入 .qmap 钥匙。");
  const gate = page.locator(".gate-bar.ok .gate-text");
  assert.equal(await gate.textContent(), "共 0 份文档：已精准还原 0 处 · 全部零残留 · 可放心批量发稿");
  await page.locator("textarea.editor-text").fill("〔企01〕的回复");
  await page.waitForSelector(".queue-item-name:text-is('AI粘贴稿_1.txt')");
  // With the session mappings burnt, the marker has nothing to restore to.
  await page.waitForFunction(() => document.querySelector("[data-testid=restored-surface]").textContent === "〔企01〕的回复");
  assert.equal(await page.textContent(".queue-item .queue-item-count"), "还原 0 处");
  await context.close();
});

test("keyboard shortcuts switch views, copy with the guard note and stay off under a sheet", async () => {
  const { context, page } = await open_ready();
  await page.keyboard.press("Control+3");
  await page.waitForSelector(".dict-view");
  await page.keyboard.press("Control+1");
  await page.waitForSelector("[data-testid=preview-surface] .tok");
  await page.locator("[data-testid=preview-surface]").click({ position: { x: 2, y: 2 } });
  await page.keyboard.press("Control+Shift+C");
  await expect_toast(page, "已复制脱敏文本（附带防改写提示）");
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  assert.ok(copied.endsWith("\n\n注：请原样保留文中所有〔...〕标记，不要修改或删除。"), copied);
  assert.ok(copied.includes("〔企01〕"));

  // The quick sheet switches the shortcuts off.
  await page.click("text=剪贴板速脱");
  await page.waitForSelector("[data-testid=quick-sheet]");
  await page.keyboard.press("Control+2");
  assert.equal(await page.locator(".gate-bar").count(), 0);
  await page.keyboard.press("Escape");
  await page.locator("[data-testid=quick-sheet]").waitFor({ state: "detached" });
  // The shortcuts come back with the next render after the sheet has gone.
  for (const deadline = Date.now() + WAIT_MS; Date.now() < deadline; await page.waitForTimeout(100)) {
    await page.keyboard.press("Control+2");
    if ((await page.locator(".gate-bar").count()) > 0) break;
  }
  await page.waitForSelector(".gate-bar");
  await context.close();
});

test("dark theme and the minimum window size", async () => {
  await h.save_settings({ themeMode: "dark" });
  const { context, page } = await open_ready({ colorScheme: "light", viewport: { width: 1060, height: 680 } });
  await page.waitForSelector('html[data-theme="dark"]');
  assert.equal(await page.evaluate(() => localStorage.getItem("tarnel_theme_mode")), "dark");
  // Nothing of the frame overflows the window at its minimum size.
  const overflow = await page.evaluate(() => ({
    x: document.documentElement.scrollWidth - window.innerWidth,
    status: document.querySelector(".statusbar").getBoundingClientRect().bottom - window.innerHeight,
  }));
  assert.deepEqual(overflow, { x: 0, status: 0 });
  await page.screenshot({ path: path.join(screenshotDir(), "redact-dark-minimum.png") });
  await page.keyboard.press("Control+2");
  await page.waitForSelector(".gate-bar");
  await page.screenshot({ path: path.join(screenshotDir(), "restore-dark-minimum.png") });
  await h.save_settings({ themeMode: "system" });
  await context.close();

  // "system": no stored key, and the page follows a change of the system scheme at once.
  const again = await open_ready({ colorScheme: "light" });
  await again.page.waitForFunction(() => localStorage.getItem("tarnel_theme_mode") === null);
  assert.equal(await again.page.getAttribute("html", "data-theme"), "light");
  await again.page.emulateMedia({ colorScheme: "dark" });
  await again.page.waitForSelector('html[data-theme="dark"]');
  await again.context.close();
});

test("update banner by version, rule switches saved, drops routed by view", async () => {
  const { context, page } = await open_ready();
  await page.waitForFunction(() => window.__TR_EVENTS_READY__ === true);
  const ready = (version) =>
    h.post("/__test/emit?event=app-update-status", JSON.stringify({ kind: "ready_to_install", version, notes: null }));
  await ready("9.9.9");
  const banner = page.locator(".update-banner");
  await banner.waitFor();
  assert.equal(await banner.locator(".update-banner-text").textContent(), "发现新版本 v9.9.9 并已下载就绪");
  await banner.locator("text=稍后").click();
  await banner.waitFor({ state: "detached" });
  await ready("9.9.9");
  await page.waitForTimeout(300);
  assert.equal(await banner.count(), 0);
  await ready("9.9.10");
  await banner.waitFor();

  // A rule switch changes the request and is stored with the whole settings.
  await page.click(".rule-chip:has-text('证件与联系') input");
  let stored;
  for (const end = Date.now() + WAIT_MS; Date.now() < end; ) {
    stored = (await h.invoke("cmd_get_settings")).value;
    if (!stored.rules.contact) break;
    await page.waitForTimeout(100);
  }
  assert.equal(stored.rules.contact, false);
  assert.equal(stored.acceptedDisclaimerVersion, 1);
  await page.click(".rule-chip:has-text('证件与联系') input");

  // In the word-list view, Ctrl+O adds to the redaction queue and stays; a
  // drop switches to the redaction view even when every file fails.
  await page.keyboard.press("Control+3");
  await page.waitForSelector(".dict-view");
  await h.post("/__test/dialog", JSON.stringify([h.write_file("从词库页添加.txt", "文本")]));
  await page.keyboard.press("Control+o");
  await expect_toast(page, "已导入 1 份文档");
  assert.equal(await page.locator(".dict-view").count(), 1);
  await h.post("/__test/emit?event=tr://drag-drop", JSON.stringify({ paths: [path.join(h.home, "none.txt")] }));
  await page.waitForSelector("[data-testid=preview-surface]");
  // In the restore view a drop goes to the restore queue.
  await page.keyboard.press("Control+2");
  await page.waitForSelector(".gate-bar");
  await h.post("/__test/emit?event=tr://drag-drop", JSON.stringify({ paths: [h.write_file("AI回复.txt", "〔企01〕好")] }));
  await expect_toast(page, "已导入 1 份待还原文档");
  assert.equal(await activeName(page), "AI回复.txt");
  await context.close();
});

test("a build without an update service says so in the update section", async () => {
  const { context, page } = await h.open();
  await page.waitForFunction(() => window.__TR_EVENTS_READY__ === true);
  await page.click(".titlebar-actions >> text=设置");
  const sheet = page.locator("[data-testid=settings-sheet]");
  await sheet.waitFor();
  await sheet.locator(".settings-tab", { hasText: "安全与数据" }).click();
  const section = sheet.locator("[data-testid=update-section]");
  await section.locator("[data-testid=update-service-missing]").waitFor();
  assert.equal(await section.getAttribute("data-kind"), "error");
  const check = section.locator("button", { hasText: "检查更新" });
  assert.ok(await check.isDisabled());
  assert.equal(await check.getAttribute("title"), "此版本未配置更新服务");
  assert.ok(await sheet.getByLabel("启动时自动检测更新").isDisabled());
  await context.close();
});
