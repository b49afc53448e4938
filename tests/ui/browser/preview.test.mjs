// The page alone in an ordinary browser: the built page (the asset folder the
// program embeds) served by a small static server on 127.0.0.1, no backend
// and no desktop shell. Every command is answered by the browser preview:
// local-storage stores, the in-page engine, simulated updates and downloads.
//
// Environment: TR_UI_DIST (the built page: index.html and assets/), TR_UI_DIR.
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { after, before, test } from "node:test";
import { expect_toast, launch_browser, preview_tokens, screenshotDir } from "./harness.mjs";

const dist = process.env.TR_UI_DIST;
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".png": "image/png" };

let server;
let base;
let browser;

// Serves the built files; any other path is the entry document, as the shell does.
function serve(req, res) {
  const url = new URL(req.url, "http://127.0.0.1");
  const rel = path.normalize(decodeURIComponent(url.pathname)).replace(/^(\.\.[/\\])+/, "");
  let file = path.join(dist, rel);
  if (!file.startsWith(dist) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) file = path.join(dist, "index.html");
  res.writeHead(200, { "content-type": TYPES[path.extname(file)] ?? "application/octet-stream" });
  res.end(fs.readFileSync(file));
}

before(async () => {
  assert.ok(dist && fs.existsSync(path.join(dist, "index.html")), "TR_UI_DIST must hold the built page");
  server = http.createServer(serve);
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  base = `http://127.0.0.1:${server.address().port}`;
  browser = await launch_browser();
});

after(async () => {
  await browser?.close();
  await new Promise((resolve) => server?.close(resolve));
});

const SETTINGS = "tarnel_redaction_settings_v1";

// A fresh browser profile; `storage` is put into local storage once, before
// the page's first start (a reload keeps what the page stored since).
// `checkResult` is handed to the update hook the moment the page installs it.
async function open_preview({ storage = {}, checkResult = null, colorScheme = "light", viewport = { width: 1280, height: 800 } } = {}) {
  const context = await browser.newContext({ colorScheme, viewport });
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: base });
  await context.addInitScript(
    ({ seed, result }) => {
      if (!sessionStorage.getItem("seeded")) {
        for (const [k, v] of Object.entries(seed)) localStorage.setItem(k, JSON.stringify(v));
        sessionStorage.setItem("seeded", "1");
      }
      if (!result) return;
      let mock;
      Object.defineProperty(window, "__TARNEL_UPDATER_MOCK__", {
        configurable: true,
        get: () => mock,
        set: (m) => {
          mock = m;
          m.setCheckResult(result);
        },
      });
    },
    { seed: storage, result: checkResult },
  );
  const page = await context.newPage();
  const foreign = [];
  page.on("request", (r) => {
    if (!r.url().startsWith(base + "/") && !/^(blob|data):/.test(r.url())) foreign.push(r.url());
  });
  await page.goto(base + "/");
  return { context, page, foreign };
}

const stored = (page, key) => page.evaluate((k) => JSON.parse(localStorage.getItem(k) ?? "null"), key);

// Past the disclaimer, no automatic update check.
const RETURNING = { [SETTINGS]: { acceptedDisclaimerVersion: 1, onboardingCompleted: false, autoCheckUpdates: false } };

test("first start: disclaimer and tour stored in the page, the samples redacted, the automatic update check", async () => {
  const { context, page, foreign } = await open_preview({ checkResult: { kind: "ready_to_install", version: "9.9.9" } });
  const gate = page.locator("[data-testid=disclaimer-sheet][data-mode=gate]");
  await gate.waitFor();
  // Disagreeing cannot end a browser page: it stays, gate and all.
  await gate.getByRole("button", { name: "不同意并退出" }).click();
  await page.waitForTimeout(200);
  assert.equal(await gate.count(), 1);
  await gate.getByLabel("我已阅读并同意上述免责声明").check();
  await gate.getByRole("button", { name: "同意并开始使用" }).click();
  const tour = page.locator("[data-testid=onboarding-tour]");
  await tour.waitFor();
  await page.waitForFunction((k) => JSON.parse(localStorage.getItem(k) ?? "{}").acceptedDisclaimerVersion === 1, SETTINGS);
  for (let step = 2; step <= 5; step++) {
    await tour.getByRole("button", { name: "下一步" }).click();
    await page.waitForSelector(`[data-testid=onboarding-tour][aria-label^="新手引导第 ${step} 步"]`);
  }
  await tour.getByRole("button", { name: "完成体验" }).click();
  await tour.waitFor({ state: "detached" });
  await page.waitForFunction((k) => JSON.parse(localStorage.getItem(k) ?? "{}").onboardingCompleted === true, SETTINGS);

  // The samples, redacted by the engine in the page.
  await page.waitForSelector("[data-testid=preview-surface] .tok");
  assert.equal(await page.locator(".queue-item").count(), 4);
  const tokens = await preview_tokens(page);
  assert.ok(tokens.includes("〔企01〕") && tokens.some((t) => /^〔号\d\d〕$/.test(t)), tokens.join(","));
  assert.ok(!(await page.textContent("[data-testid=preview-surface]")).includes("澜沧新能源科技股份有限公司"));

  // The check 2 s after start-up ends with the hook's result: the banner offers it.
  const banner = page.locator(".update-banner");
  await banner.waitFor();
  assert.equal(await banner.locator(".update-banner-text").textContent(), "发现新版本 v9.9.9 并已下载就绪");
  await banner.locator("text=立即重启更新").click();
  await expect_toast(page, "正在准备重启并安装更新…");
  assert.equal(await page.evaluate(() => window.__TARNEL_UPDATER_MOCK__.getInstallCount()), 1);

  // A reload shows neither the gate nor the tour again (nor the samples: onboarding is done).
  await page.reload();
  await page.waitForSelector(".app-frame[data-startup=done]");
  assert.equal(await page.locator(".queue-item").count(), 0);
  assert.equal(await page.locator("[data-testid=disclaimer-sheet]").count(), 0);
  assert.equal(await tour.count(), 0);
  assert.deepEqual(foreign, []);
  await context.close();
});

test("update status set through the hook reaches the page at once", async () => {
  const { context, page } = await open_preview({ storage: RETURNING });
  await page.waitForSelector("[data-testid=preview-surface] .tok");
  await page.evaluate(() => window.__TARNEL_UPDATER_MOCK__.emitStatus({ kind: "ready_to_install", version: "1.2.3" }));
  await page.locator(".update-banner-text", { hasText: "v1.2.3" }).waitFor();
  await page.evaluate(() => window.__TARNEL_UPDATER_MOCK__.reset());
  assert.equal(await page.evaluate(() => window.__TARNEL_UPDATER_MOCK__.getInstallCount()), 0);
  await context.close();
});

test("redaction and restore run in the page; a restored export is only computed", async () => {
  const { context, page } = await open_preview({ storage: RETURNING });
  await page.waitForSelector("[data-testid=preview-surface] .tok");
  await page.locator("textarea.editor-text").fill("联系人：林晓舟，手机13912345678，金额¥300元，北辰重工");
  await page.waitForFunction(() =>
    /^联系人：〔人\d\d〕，手机〔号\d\d〕，金额¥〔金\d\d〕元，〔企\d\d〕$/.test(document.querySelector("[data-testid=preview-surface]").textContent),
  );
  // The heuristic name is a model finding; the chips count each layer.
  assert.deepEqual(await page.locator(".source-count-chip").allTextContents(), ["词库 1", "正则 2", "模型 1"]);

  // The restore view turns the ticked documents into AI copies, the first with a bent marker.
  await page.keyboard.press("Control+2");
  await page.waitForSelector(".gate-bar.warn");
  const fuzzy = page.locator("[data-testid=restored-surface] .tok-fuzzy");
  assert.match(await fuzzy.textContent(), /^\[.\d\d\]$/);
  assert.match(await fuzzy.getAttribute("title"), /^疑似原标记 〔.\d\d〕 → .+，请确认$/);
  await page.click("text=确认当前文档疑似项");
  await page.waitForSelector(".gate-bar.ok");
  assert.equal(await fuzzy.count(), 0);
  const restored = await page.textContent("[data-testid=restored-surface]");
  assert.ok(!/〔.\d\d〕/.test(restored), restored);
  await page.keyboard.press("Control+e");
  await expect_toast(page, /^已批量导出 3 份还原终稿/);
  await context.close();
});

test("settings live in local storage and survive a reload", async () => {
  const { context, page } = await open_preview({ storage: RETURNING });
  await page.waitForSelector("[data-testid=preview-surface] .tok");
  await page.locator("textarea.editor-text").fill("手机13912345678");
  await page.waitForFunction(() => /〔号\d\d〕/.test(document.querySelector("[data-testid=preview-surface]").textContent));
  await page.click(".rule-chip:has-text('证件与联系') input");
  await page.waitForFunction((k) => JSON.parse(localStorage.getItem(k) ?? "{}").rules?.contact === false, SETTINGS);
  await page.reload();
  await page.waitForSelector("[data-testid=preview-surface]");
  assert.equal(await page.locator(".rule-chip:has-text('证件与联系') input").isChecked(), false);
  const settings = await stored(page, SETTINGS);
  assert.equal(settings.acceptedDisclaimerVersion, 1);
  await context.close();
});

test("both themes at the minimum window size", async () => {
  for (const colorScheme of ["light", "dark"]) {
    const { context, page } = await open_preview({ storage: RETURNING, colorScheme, viewport: { width: 1060, height: 680 } });
    await page.waitForSelector("[data-testid=preview-surface] .tok");
    assert.equal(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), true, colorScheme);
    await page.screenshot({ path: path.join(screenshotDir(), `preview-${colorScheme}.png`) });
    await context.close();
  }
});

// Opens the preferences sheet once the page has applied its start-up.
async function open_settings(page) {
  await page.waitForSelector("[data-testid=preview-surface] .tok");
  await page.click(".titlebar-actions >> text=设置");
  const sheet = page.locator("[data-testid=settings-sheet]");
  await sheet.waitFor();
  return sheet;
}

test("models in the preferences: a simulated download through a failing mirror, retry, uninstall", async () => {
  const settings = { ...RETURNING[SETTINGS], customModelSourceUrl: "https://mirror.invalid/fail-once/" };
  const { context, page, foreign } = await open_preview({ storage: { [SETTINGS]: settings } });
  const sheet = await open_settings(page);
  // The hardware summary comes from the browser's user agent.
  await sheet.locator(".setting-text", { hasText: "未检测到可用 GPU 加速后端，已自动回退 CPU" }).waitFor();
  const uie = sheet.locator("[data-testid=model-card-uie]");
  await uie.locator("button", { hasText: "下载" }).click();
  await expect_toast(page, "模型下载失败：镜像源连接超时，请检查网络或点击「重试」");
  await uie.locator(".error-box", { hasText: "镜像源连接超时" }).waitFor();
  await uie.locator(".error-box").getByRole("button", { name: "重试" }).click();
  await expect_toast(page, "安装完成，可按需勾选启用");
  await uie.locator(".pill", { hasText: "已验证 · 在线下载" }).waitFor();
  const models = await stored(page, "tarnel_redaction_models_v1");
  const entry = models.find((m) => m.id === "uie");
  assert.deepEqual([entry.installed, entry.localPath, entry.installOrigin], [true, "~/.tredaction/models/uie/model.int8.onnx", "downloaded"]);

  await uie.locator("button", { hasText: "卸载" }).click();
  await uie.getByRole("button", { name: "确认卸载" }).click();
  await expect_toast(page, "已卸载本地模型");
  await uie.locator("button", { hasText: "下载" }).waitFor();
  assert.deepEqual(foreign, []);
  await context.close();
});

test("updates in the preferences: manual check, the hook's release, strict offline mode", async () => {
  const { context, page } = await open_preview({ storage: RETURNING });
  const sheet = await open_settings(page);
  await sheet.locator(".settings-tab", { hasText: "安全与数据" }).click();
  const section = sheet.locator("[data-testid=update-section]");
  const check = section.locator("button", { hasText: /^(检查更新|检查中…|下载中…)$/ });
  await check.click();
  await expect_toast(page, "当前已是最新版本");
  await section.locator(".update-note.ok", { hasText: "当前已是最新版本" }).waitFor();

  await page.evaluate(() => window.__TARNEL_UPDATER_MOCK__.setCheckResult({ kind: "ready_to_install", version: "0.4.0", notes: "修复若干问题" }));
  await check.click();
  await section.locator(".update-ready", { hasText: "v0.4.0" }).waitFor();
  // Strict offline mode is stored and keeps the ready update installable.
  await sheet.getByLabel("严格纯离线模式").check();
  await page.waitForFunction((k) => JSON.parse(localStorage.getItem(k) ?? "{}").strictOfflineMode === true, SETTINGS);
  assert.ok(await check.isDisabled());
  await section.locator(".update-ready button").click();
  await page.waitForFunction(() => window.__TARNEL_UPDATER_MOCK__.getInstallCount() === 1);
  await context.close();
});

// Drops `files` ({name, text}) on the element matching `selector`, as the browser delivers them.
async function drop_files(page, selector, files) {
  await page.evaluate(
    ({ selector, files }) => {
      const dt = new DataTransfer();
      for (const f of files) dt.items.add(new File([f.text], f.name, { type: "text/plain" }));
      const zone = document.querySelector(selector);
      zone.dispatchEvent(new DragEvent("dragover", { bubbles: true, cancelable: true, dataTransfer: dt }));
      zone.dispatchEvent(new DragEvent("drop", { bubbles: true, cancelable: true, dataTransfer: dt }));
    },
    { selector, files },
  );
}

test("documents come from the browser's own picker and drops; Office and PDF files are refused", async () => {
  const { context, page } = await open_preview({ storage: RETURNING });
  await page.waitForSelector("[data-testid=preview-surface] .tok");
  // The zone opens the browser's picker; a PDF is refused (one toast per refused file).
  const [chooser] = await Promise.all([page.waitForEvent("filechooser"), page.click(".drop-zone")]);
  assert.equal(chooser.isMultiple(), true);
  await chooser.setFiles([{ name: "合同.PDF", mimeType: "application/pdf", buffer: Buffer.from("%PDF-1.4") }]);
  await expect_toast(page, "浏览器预览模式不支持直接读取 .pdf 二进制文件，请在桌面客户端中拖入或点击导入");
  const [again] = await Promise.all([page.waitForEvent("filechooser"), page.click(".drop-zone")]);
  await again.setFiles([{ name: "会议记录.md", mimeType: "text/markdown", buffer: Buffer.from("联系人：林晓舟，手机13912345678") }]);
  await expect_toast(page, "已添加 1 份文档");
  await page.waitForFunction(() => document.querySelector(".queue-item.active .queue-item-name")?.textContent === "会议记录.md");
  await page.waitForFunction(() => /手机〔号\d\d〕/.test(document.querySelector("[data-testid=preview-surface]").textContent));

  // Dropped files: the Office one is refused, the text one read.
  await drop_files(page, ".drop-zone", [
    { name: "台账.xlsx", text: "x" },
    { name: "备注.txt", text: "邮箱 a@b.cn" },
  ]);
  await page.waitForFunction(() => document.querySelector(".queue-item.active .queue-item-name")?.textContent === "备注.txt");
  assert.deepEqual((await page.locator(".queue-item-name").allTextContents()).slice(0, 2), ["备注.txt", "会议记录.md"]);

  // The restore queue takes dropped AI copies the same way.
  await page.keyboard.press("Control+2");
  await page.waitForSelector(".gate-bar");
  await drop_files(page, ".drop-zone", [{ name: "AI回复.txt", text: "〔号01〕已回电" }]);
  await expect_toast(page, "已导入 1 份待还原文档");
  await page.waitForFunction(() => document.querySelector(".queue-item.active .queue-item-name")?.textContent === "AI回复.txt");
  await context.close();
});

test("word lists: packs kept in local storage, pack files as browser downloads and picks, the department file picked", async () => {
  const { context, page } = await open_preview({ storage: RETURNING });
  await page.waitForSelector("[data-testid=preview-surface] .tok");
  await page.keyboard.press("Control+3");
  const view = page.locator("[data-testid=dict-view]");
  await view.waitFor();

  // A department file: merged into the list; an unterminated list is refused with the reader's text.
  const pick = async (button, name, text) => {
    const [chooser] = await Promise.all([page.waitForEvent("filechooser"), view.locator("button", { hasText: button }).click()]);
    assert.equal(chooser.isMultiple(), false);
    await chooser.setFiles([{ name, mimeType: "text/plain", buffer: Buffer.from(text) }]);
  };
  await pick("导入配置", "处室共享词库.toml", 'version = 1\nwhitelist = ["综合处"]\n\n[[dictionary]]\nprimary = "临港枢纽"\ncategory = "project"\n');
  await expect_toast(page, "已导入处室配置：新增 1 条词库，新增 1 条白名单");
  await view.locator(".dict-primary", { hasText: "临港枢纽" }).waitFor();
  await pick("导入配置", "坏.toml", 'whitelist = [\n"a"\n');
  await expect_toast(page, "导入配置失败：解析处室共享词库 TOML 失败：数组未闭合");
  await view.locator("button", { hasText: "导出配置" }).click();
  await expect_toast(page, "已导出处室共享配置：~/Documents/岑昕文档脱敏专家/导出/映射与词库/处室共享词库.toml");

  // A new pack is kept in local storage; its export is a browser download.
  const pill = view.locator(".profile-pill");
  const modal = page.locator("[data-testid=profile-modal]");
  await pill.click();
  await view.locator(".profile-action", { hasText: "+ 新建项目词库包" }).click();
  await modal.locator("[data-testid=profile-name]").fill("华东项目");
  await modal.locator("[data-testid=profile-name]").press("Enter");
  await expect_toast(page, "已创建并切换至项目词库「华东项目」");
  const packs = await stored(page, "tarnel_redaction_profiles_v1");
  assert.deepEqual(Object.values(packs).map((p) => p.name).sort(), ["华东项目", "通用"]);
  assert.equal((await stored(page, SETTINGS)).activeProfileId, Object.values(packs).find((p) => p.name === "华东项目").id);

  await view.locator("button", { hasText: "管理词库包" }).click();
  const [download] = await Promise.all([
    page.waitForEvent("download"),
    modal.locator("button", { hasText: "导出当前词库包 (.json)" }).click(),
  ]);
  assert.equal(download.suggestedFilename(), "词库包_华东项目.json");
  const exported = fs.readFileSync(await download.path(), "utf8");
  assert.equal(JSON.parse(exported).name, "华东项目");
  await expect_toast(page, "已导出词库包：词库包_华东项目.json");

  // Picking the exported file (the sheet stays open) makes a second pack under a free name.
  const [chooser] = await Promise.all([
    page.waitForEvent("filechooser"),
    modal.locator("button", { hasText: "导入词库包 (.json)" }).click(),
  ]);
  await chooser.setFiles([{ name: "词库包_华东项目.json", mimeType: "application/json", buffer: Buffer.from(exported) }]);
  await expect_toast(page, "已导入并切换至词库包「华东项目 (2)」");
  await context.close();
});

test("cleaned automatic terms are not taken in again by the next answer", async () => {
  const auto = { [SETTINGS]: { ...RETURNING[SETTINGS], offlineModelEnabled: true, autoAddModelTerms: true } };
  const { context, page } = await open_preview({ storage: auto });
  await page.waitForSelector("[data-testid=preview-surface] .tok");
  await page.keyboard.press("Control+3");
  const view = page.locator("[data-testid=dict-view]");
  const clean = view.locator("button", { hasText: "清理自动词条" });
  await clean.waitFor();
  const autoTerms = await view.locator(".dict-row:has(.dict-auto) .dict-primary").allTextContents();
  assert.ok(autoTerms.includes("林晓舟"), autoTerms.join(","));
  await clean.click();
  await expect_toast(page, "已清理全部模型自动词条");
  assert.equal(await view.locator(".dict-auto").count(), 0);
  // A new answer (an edit of the document) discovers the same names again.
  await page.keyboard.press("Control+1");
  const editor = page.locator("textarea.editor-text");
  await editor.press("End");
  await page.keyboard.type("。");
  await page.waitForFunction(() => document.querySelector("[data-testid=preview-surface]").textContent.endsWith("。"));
  await page.keyboard.press("Control+3");
  await view.waitFor();
  assert.equal(await view.locator(".dict-auto").count(), 0);
  assert.equal(await view.locator(".dict-primary", { hasText: "林晓舟" }).count(), 0);
  assert.equal(await clean.count(), 0);
  await context.close();
});

test("batch export: fixed hidden properties of the Office samples, computed paths, nothing written", async () => {
  const { context, page } = await open_preview({ storage: RETURNING });
  await page.waitForSelector("[data-testid=preview-surface] .tok");
  await page.click("text=批量脱敏导出 (3 份)");
  const sheet = page.locator("[data-testid=export-sheet]");
  await sheet.waitFor();
  // The samples have no source file; the preview still reports a docx and an xlsx under their names.
  await page.waitForFunction(() => /^已发现/.test(document.querySelector("[data-testid=metadata-summary]")?.textContent ?? ""));
  assert.equal(
    await sheet.locator("[data-testid=metadata-summary]").textContent(),
    "已发现 5 项隐藏属性：作者（文件核心属性）、最后修改人、批注/脚注/尾注、工作表批注 等，导出时自动清理/脱敏",
  );
  await sheet.locator("[data-testid=export-passphrase]").fill("晴天 42");
  await sheet.locator("button", { hasText: "立即导出" }).click();
  await expect_toast(page, "已导出 3 份脱敏文档至 ~/Documents/岑昕文档脱敏专家/导出/已脱敏");
  await context.close();
});

test("the quick sheet redacts the browser's clipboard and writes the result back", async () => {
  const { context, page } = await open_preview({ storage: RETURNING });
  await page.waitForSelector("[data-testid=preview-surface] .tok");
  await page.evaluate(() => navigator.clipboard.writeText("请致电 13700001111 联系北辰重工"));
  await page.click(".titlebar-actions >> text=剪贴板速脱");
  await page.waitForSelector('[data-testid=quick-sheet][data-mode="redact"]');
  await page.waitForFunction(() => document.querySelector("[data-testid=quick-count]")?.textContent === "命中 2 处");
  await page.press("[data-testid=quick-input]", "Control+Enter");
  await expect_toast(page, "已写回脱敏文本至剪贴板（命中 2 处，已缓存还原映射）");
  const redacted = await page.evaluate(() => navigator.clipboard.readText());
  assert.match(redacted, /^请致电 〔号\d\d〕 联系〔企\d\d〕\n/);
  await context.close();
});
