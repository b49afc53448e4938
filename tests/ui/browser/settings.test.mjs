// The preferences sheet and the update banner, driven as a user would against
// the real backend behind tools/devserver: every preference stored and shown
// again after a restart of the backend on the same data folder; model
// downloads from a local source with progress, cancel, failure, retry and
// uninstall; offline import through the file dialog; an update found on a
// local update service, verified against a minisign key made for the test and
// offered in the banner. The local servers bind 127.0.0.1 on ports the system
// picks and stop with the tests. Screens are saved to TR_UI_OUT/screens.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { Harness, WAIT_MS, expect_toast, screenshotDir } from "./harness.mjs";

// The backend may be several times slower under the sanitizers: every wait
// is for a state, with the harness's limit (longer there).
const WAIT = WAIT_MS;

// ---- a local model source and update service ------------------------------------

const SLOW_BYTES = 64 * 1024 * 1024;
const smallModel = Buffer.from("onnx-test-model-" + "x".repeat(3000));
const sha256 = (data) => crypto.createHash("sha256").update(data).digest("hex");

const local = {
  lfm25Digest: "0".repeat(64), // wrong at first: the download fails its check
  update: null, // {status, body} of the release manifest
  installer: "",
};

function slow_body(res) {
  // A large file sent slowly (16 KB every 40 ms), so the test can cancel it.
  res.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": String(SLOW_BYTES) });
  const chunk = Buffer.alloc(16 * 1024, 7);
  let sent = 0;
  const timer = setInterval(() => {
    if (res.destroyed || sent >= SLOW_BYTES) return clearInterval(timer);
    res.write(chunk);
    sent += chunk.length;
  }, 40);
  res.on("close", () => clearInterval(timer));
}

const server = http.createServer((req, res) => {
  const url = req.url.split("?")[0];
  if (url === "/models/manifest.json") {
    res.writeHead(200, { "Content-Type": "application/json" });
    res.end(
      JSON.stringify({
        models: {
          uie: { url: "uie/model.int8.onnx", bytes: SLOW_BYTES },
          lfm25: { url: "lfm25/model_quantized.onnx", bytes: smallModel.length, sha256: local.lfm25Digest },
        },
      }),
    );
  } else if (url === "/models/uie/model.int8.onnx") {
    slow_body(res);
  } else if (url === "/models/lfm25/model_quantized.onnx") {
    res.writeHead(200, { "Content-Length": String(smallModel.length) });
    res.end(smallModel);
  } else if (url === "/update/latest.json" && local.update) {
    res.writeHead(local.update.status, { "Content-Type": "application/json" });
    res.end(local.update.body);
  } else if (url === "/update/installer.sh") {
    res.writeHead(200, { "Content-Type": "application/octet-stream" });
    res.end(local.installer);
  } else {
    res.writeHead(404);
    res.end();
  }
});

// A minisign key made for this run; signs like the release tooling does.
const keyDir = fs.mkdtempSync(path.join(os.tmpdir(), "tr-ui-minisign-"));
function minisign_key() {
  execFileSync("minisign", ["-G", "-W", "-p", path.join(keyDir, "key.pub"), "-s", path.join(keyDir, "key.sec")], {
    stdio: "ignore",
  });
  return Buffer.from(fs.readFileSync(path.join(keyDir, "key.pub"), "utf8")).toString("base64");
}
function minisign_sign(data, comment) {
  const file = path.join(keyDir, "installer.sh");
  fs.writeFileSync(file, data);
  execFileSync("minisign", ["-S", "-s", path.join(keyDir, "key.sec"), "-m", file, "-x", file + ".minisig", "-t", comment], {
    stdio: "ignore",
  });
  return Buffer.from(fs.readFileSync(file + ".minisig", "utf8")).toString("base64");
}

let base;
const h = new Harness();
const baseSettings = () => ({
  acceptedDisclaimerVersion: 1,
  onboardingCompleted: true,
  autoOpenFolder: false,
  autoCheckUpdates: false,
  strictOfflineMode: false,
  offlineModelEnabled: true,
  modelSelectMode: "single",
  enabledModelIds: ["corvane"],
  computePreference: "auto",
  customModelSourceUrl: null,
  customExportDir: null,
  themeMode: "system",
});

before(async () => {
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  base = `http://127.0.0.1:${server.address().port}`;
  const pubkey = minisign_key();
  await h.start({
    env: {
      TR_DEVSERVER_UPDATE_ENDPOINT: `${base}/update/latest.json`,
      TR_DEVSERVER_UPDATE_PUBKEY: pubkey,
      TR_DEVSERVER_APP_VERSION: "0.3.0",
    },
  });
});

after(async () => {
  await h.stop();
  server.closeAllConnections();
  server.close();
  fs.rmSync(keyDir, { recursive: true, force: true });
});

// ---- helpers -------------------------------------------------------------------------

// Opens the page, waits until its start-up has applied the stored settings
// (the hardware summary is asked for afterwards), and opens the sheet.
async function open_settings(options) {
  const opened = await h.open(options);
  await opened.page.waitForFunction(() => window.__TR_EVENTS_READY__ === true);
  await opened.page.click(".titlebar-actions >> text=设置");
  const sheet = opened.page.locator("[data-testid=settings-sheet]");
  await sheet.waitFor();
  await sheet.locator(".setting-text", { hasText: " · ONNX: " }).waitFor();
  return { ...opened, sheet };
}

const tab = (sheet, name) => sheet.locator(".settings-tab", { hasText: name }).click();
const card = (sheet, id) => sheet.locator(`[data-testid=model-card-${id}]`);

// Polls the stored settings until `pred` holds; answers them.
async function stored_until(pred, what) {
  const deadline = Date.now() + WAIT;
  let stored;
  while (Date.now() < deadline) {
    stored = (await h.invoke("cmd_get_settings")).value;
    if (pred(stored)) return stored;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`stored settings never ${what}: ${JSON.stringify(stored)}`);
}

// ---- tests ------------------------------------------------------------------------

test("every preference is stored and shown again after a restart of the backend", async () => {
  await h.save_settings(baseSettings());
  const { context, page, sheet } = await open_settings();
  assert.equal(await sheet.locator(".sheet-title").textContent(), "偏好设置");
  assert.equal(await sheet.locator(".settings-tab.active").textContent(), "离线模型");

  // Models tab.
  await sheet.getByLabel("启用本地离线模型补漏（L3）").uncheck();
  await sheet.locator(".setting-text", { hasText: "当前预计模型内存占用：0 MB" }).waitFor();
  assert.ok(await card(sheet, "corvane").locator(".model-choice").isDisabled());
  await sheet.getByLabel("多选融合（高召回）").check();
  await sheet.getByLabel("仅 CPU").check();
  await expect_toast(page, "已切换为仅 CPU 推理模式");
  await sheet.locator("button", { hasText: "下载源设置" }).click();
  const source = sheet.getByLabel("自定义模型下载源");
  for (const bad of ["ftp://mirror.lan", "https:///models"]) {
    await source.fill(bad);
    await sheet.locator(".source-panel >> text=保存").click();
    assert.equal(await sheet.locator(".source-error").textContent(), "自定义下载源地址必须以 http:// 或 https:// 开头并包含有效主机名");
  }
  await source.fill("x");
  assert.equal(await sheet.locator(".source-error").count(), 0, "typing clears the error");
  await source.fill("  HTTP://127.0.0.1:9/models// ");
  await sheet.locator(".source-panel >> text=保存").click();
  await expect_toast(page, "已保存自定义模型下载源");
  assert.equal(await sheet.locator(".pill", { hasText: "已配置自定义源" }).getAttribute("title"), "HTTP://127.0.0.1:9/models");
  await page.screenshot({ path: path.join(screenshotDir(), "settings-models-light.png") });

  // Rules tab.
  await tab(sheet, "脱敏与还原");
  await sheet.getByLabel("占位符括号样式").selectOption("lenticular");
  const amount = sheet.getByLabel("金额仅脱数字、保留“万元/亿元”量词");
  assert.ok((await amount.isChecked()) && (await amount.isDisabled()));
  await sheet.getByLabel("将本地模型新发现词自动加入词库").check();
  await sheet.getByLabel("复制时默认附带防改写提示").uncheck();
  // The default shortcut as a non-Windows keyboard names it.
  const shortcut = sheet.getByLabel("全局快捷键唤起「剪贴板速脱」（Alt+Shift+R）");
  await shortcut.uncheck();
  await expect_toast(page, "已关闭全局快捷键");
  await page.screenshot({ path: path.join(screenshotDir(), "settings-rules-light.png") });

  // Security tab.
  await tab(sheet, "安全与数据");
  await sheet.getByLabel("深色").check();
  await page.waitForSelector('html[data-theme="dark"]');
  await sheet.getByLabel("导出后自动打开所在文件夹").check();
  await sheet.getByLabel("启动时自动检测更新").check();
  await expect_toast(page, "已开启启动时自动检测更新");
  const exportDir = path.join(h.home, "导出目录");
  await h.post("/__test/dialog", JSON.stringify(`  ${exportDir}  `));
  await sheet.locator("button", { hasText: "更换目录" }).click();
  await expect_toast(page, `已更新默认导出目录：${exportDir}`);
  assert.equal(await sheet.locator("[data-testid=export-dir-path]").textContent(), exportDir);
  await sheet.locator(".pill", { hasText: "已自定义" }).waitFor();
  // A cancelled folder dialog changes nothing.
  await sheet.locator("button", { hasText: "更换目录" }).click();
  await sheet.getByLabel("严格纯离线模式").check();
  await expect_toast(page, "已开启严格纯离线模式");
  const check = sheet.locator("[data-testid=update-section] button", { hasText: "检查更新" });
  assert.ok(await check.isDisabled());
  assert.equal(await check.getAttribute("title"), "已由严格纯离线模式禁用，关闭后可手动检查更新");
  assert.ok(await sheet.getByLabel("启动时自动检测更新").isDisabled());
  await sheet.locator(".pill", { hasText: "严格纯离线 · 已禁用联网更新" }).waitFor();
  await page.screenshot({ path: path.join(screenshotDir(), "settings-security-dark.png") });
  // The models tab in strict mode: import only.
  await tab(sheet, "离线模型");
  await sheet.locator(".pill", { hasText: "严格纯离线 · 仅支持手动导入" }).waitFor();
  assert.equal(await sheet.locator("button", { hasText: "下载源设置" }).count(), 0);
  assert.equal(await card(sheet, "uie").locator("button", { hasText: "下载" }).count(), 0);
  assert.equal(await card(sheet, "uie").locator("button", { hasText: "手动导入" }).count(), 1);

  const stored = await stored_until((s) => s.strictOfflineMode && s.customExportDir === exportDir, "took the changes");
  assert.deepEqual(
    {
      offlineModelEnabled: stored.offlineModelEnabled,
      modelSelectMode: stored.modelSelectMode,
      computePreference: stored.computePreference,
      customModelSourceUrl: stored.customModelSourceUrl,
      placeholderStyle: stored.rules.placeholderStyle,
      keepAmountUnit: stored.rules.keepAmountUnit,
      autoAddModelTerms: stored.autoAddModelTerms,
      appendGuardPrompt: stored.appendGuardPrompt,
      globalShortcutEnabled: stored.globalShortcutEnabled,
      themeMode: stored.themeMode,
      autoOpenFolder: stored.autoOpenFolder,
      autoCheckUpdates: stored.autoCheckUpdates,
      acceptedDisclaimerVersion: stored.acceptedDisclaimerVersion,
    },
    {
      offlineModelEnabled: false,
      modelSelectMode: "multi",
      computePreference: "cpu_only",
      customModelSourceUrl: "HTTP://127.0.0.1:9/models",
      placeholderStyle: "lenticular",
      keepAmountUnit: true,
      autoAddModelTerms: true,
      appendGuardPrompt: false,
      globalShortcutEnabled: false,
      themeMode: "dark",
      autoOpenFolder: true,
      autoCheckUpdates: true,
      acceptedDisclaimerVersion: 1,
    },
  );
  // "完成" closes the sheet.
  await sheet.locator(".sheet-footer >> text=完成").click();
  await sheet.waitFor({ state: "detached" });
  await context.close();

  // A new backend on the same data folder, a new page: every value is back.
  await h.restart();
  const again = await open_settings();
  const s2 = again.sheet;
  await again.page.waitForSelector('html[data-theme="dark"]');
  assert.equal(await s2.getByLabel("启用本地离线模型补漏（L3）").isChecked(), false);
  assert.ok(await s2.getByLabel("多选融合（高召回）").isChecked());
  assert.ok(await s2.getByLabel("仅 CPU").isChecked());
  await s2.locator(".pill", { hasText: "严格纯离线 · 仅支持手动导入" }).waitFor();
  await tab(s2, "脱敏与还原");
  assert.equal(await s2.getByLabel("占位符括号样式").inputValue(), "lenticular");
  assert.ok(await s2.getByLabel("将本地模型新发现词自动加入词库").isChecked());
  assert.equal(await s2.getByLabel("复制时默认附带防改写提示").isChecked(), false);
  assert.equal(await s2.getByLabel("全局快捷键唤起「剪贴板速脱」（Alt+Shift+R）").isChecked(), false);
  await tab(s2, "安全与数据");
  assert.ok(await s2.getByLabel("严格纯离线模式").isChecked());
  assert.ok(await s2.getByLabel("深色").isChecked());
  assert.ok(await s2.getByLabel("导出后自动打开所在文件夹").isChecked());
  assert.ok(await s2.getByLabel("启动时自动检测更新").isChecked());
  assert.equal(await s2.locator("[data-testid=export-dir-path]").textContent(), exportDir);
  await again.page.screenshot({ path: path.join(screenshotDir(), "settings-security-dark-restarted.png") });

  // Back to the default export folder; strict mode off again.
  await s2.locator("button", { hasText: "恢复默认" }).click();
  await expect_toast(again.page, /^已恢复默认导出目录：/);
  assert.equal(await s2.locator(".pill", { hasText: "已自定义" }).count(), 0);
  assert.equal(await s2.locator("button", { hasText: "恢复默认" }).count(), 0);
  await s2.getByLabel("严格纯离线模式").uncheck();
  await expect_toast(again.page, "已关闭严格纯离线模式");
  await stored_until((s) => s.customExportDir === null && !s.strictOfflineMode, "reset the folder");
  // Escape closes the sheet.
  await again.page.keyboard.press("Escape");
  await s2.waitFor({ state: "detached" });
  await again.context.close();
});

test("model downloads: progress and cancel, a failed check, strict mode stopping them, uninstall, offline import", async () => {
  await h.save_settings({ ...baseSettings(), customModelSourceUrl: `${base}/models` });
  const { context, page, sheet } = await open_settings();
  const uie = card(sheet, "uie");
  const lfm = card(sheet, "lfm25");

  // A slow download shows its progress and is cancelled from the card.
  await uie.locator("button", { hasText: "下载" }).click();
  const box = uie.locator("[data-testid=model-progress]");
  await box.waitFor();
  await page.waitForFunction(
    () => /^正在下载\.\.\. \d+%/.test(document.querySelector("[data-testid=model-card-uie] .progress-text")?.textContent ?? ""),
  );
  assert.match(await box.locator(".progress-detail").textContent(), / \/ 64\.0 MB( · .+\/s)?$/);
  await box.scrollIntoViewIfNeeded();
  await page.screenshot({ path: path.join(screenshotDir(), "settings-model-download.png") });
  await uie.locator("button", { hasText: "取消" }).click();
  await expect_toast(page, "已取消模型下载");
  await box.waitFor({ state: "detached" });
  assert.equal(await uie.locator(".error-box").count(), 0);
  assert.equal(await uie.locator("button", { hasText: "下载" }).count(), 1);

  // A digest that does not match: error box, toast and retry; then it installs.
  // At the minimum window size the box, below the fold, is brought into view.
  await page.setViewportSize({ width: 1060, height: 680 });
  await lfm.locator("button", { hasText: "下载" }).click();
  await expect_toast(page, /^模型下载失败：模型文件 SHA-256 校验不匹配/);
  await lfm.locator(".error-box", { hasText: "SHA-256 校验不匹配" }).waitFor();
  await page.waitForFunction(() => {
    const errorBox = document.querySelector("[data-testid=model-card-lfm25] .error-box");
    let scroller = errorBox.parentElement;
    while (scroller && !/(auto|scroll)/.test(getComputedStyle(scroller).overflowY)) scroller = scroller.parentElement;
    const view = (scroller ?? document.documentElement).getBoundingClientRect();
    const r = errorBox.getBoundingClientRect();
    return r.top >= view.top - 0.5 && r.bottom <= Math.min(view.bottom, innerHeight) + 0.5;
  });
  await page.screenshot({ path: path.join(screenshotDir(), "settings-model-error-minimum.png") });
  await page.setViewportSize({ width: 1280, height: 800 });
  assert.equal(await lfm.locator(".error-box >> text=重试").count(), 1);

  // Strict offline mode stops a running download and clears the error box at once.
  await uie.locator("button", { hasText: "下载" }).click();
  await box.waitFor();
  await tab(sheet, "安全与数据");
  await sheet.getByLabel("严格纯离线模式").check();
  await tab(sheet, "离线模型");
  assert.equal(await lfm.locator(".error-box").count(), 0);
  // (A progress event already on its way may show the box once more until
  // the backend's cancellation arrives.)
  await box.waitFor({ state: "detached" });
  await stored_until((s) => s.strictOfflineMode, "took strict mode");
  await tab(sheet, "安全与数据");
  await sheet.getByLabel("严格纯离线模式").uncheck();
  await expect_toast(page, "已关闭严格纯离线模式");
  await tab(sheet, "离线模型");
  await box.waitFor({ state: "detached" });

  // The retry of a failed download; here through "下载", its error box being gone.
  local.lfm25Digest = sha256(smallModel);
  await lfm.locator("button", { hasText: "下载" }).click();
  await expect_toast(page, "安装完成，可按需勾选启用");
  await lfm.locator(".pill", { hasText: "已验证 · 在线下载" }).waitFor();
  assert.equal(await lfm.locator(".error-box").count(), 0);

  // Enabled in single mode it replaces the baseline; uninstalling it removes its id.
  await lfm.locator(".model-choice").check();
  await sheet.locator(".setting-text", { hasText: "当前预计模型内存占用：420 MB" }).waitFor();
  await stored_until((s) => s.enabledModelIds.join() === "lfm25", "enabled lfm25");
  await lfm.locator("button", { hasText: "卸载" }).click();
  assert.equal(
    await lfm.locator(".confirm-text").textContent(),
    "确认卸载「多语言 BERT-NER (INT8)」？将删除本地模型包及下载缓存文件。",
  );
  await lfm.locator(".confirm-box >> text=取消").click();
  assert.equal(await lfm.locator(".confirm-box").count(), 0);
  await lfm.locator("button", { hasText: "卸载" }).click();
  await lfm.getByRole("button", { name: "确认卸载" }).click();
  await expect_toast(page, "已卸载本地模型");
  await lfm.locator("button", { hasText: "下载" }).waitFor();
  await stored_until((s) => s.enabledModelIds.length === 0, "dropped lfm25");
  assert.equal(fs.existsSync(path.join(h.home, ".tredaction", "models", "lfm25")), false);

  // Offline import through the file dialog, then a re-import.
  const pkg = h.write_file("离线包.onnx", "offline-model-bytes");
  await h.post("/__test/dialog", JSON.stringify(pkg));
  await uie.locator("button", { hasText: "手动导入" }).click();
  await expect_toast(page, "安装完成，可按需勾选启用");
  await uie.locator("button", { hasText: "重新导入" }).waitFor();
  await h.post("/__test/dialog", JSON.stringify(pkg));
  await uie.locator("button", { hasText: "重新导入" }).click();
  await expect_toast(page, "已重新导入并替换模型包");
  // A cancelled dialog does nothing; the rescan lists the folder again.
  await uie.locator("button", { hasText: "重新导入" }).click();
  await sheet.locator("button", { hasText: "刷新目录" }).click();
  await expect_toast(page, "已刷新本地离线模型目录");
  await uie.scrollIntoViewIfNeeded();
  await page.screenshot({ path: path.join(screenshotDir(), "settings-models-installed.png") });
  await uie.locator("button", { hasText: "卸载" }).click();
  await uie.getByRole("button", { name: "确认卸载" }).click();
  await expect_toast(page, "已卸载本地模型");
  await context.close();
});

test("an update is found, downloaded, verified and offered in the banner", async () => {
  await h.save_settings(baseSettings());
  const { context, page, sheet } = await open_settings();
  await tab(sheet, "安全与数据");
  const section = sheet.locator("[data-testid=update-section]");
  assert.equal(await section.locator(".pill", { hasText: "当前版本 v" }).textContent(), "当前版本 v0.3.0");
  const check = section.locator("button", { hasText: /^(检查更新|检查中…|下载中…)$/ });

  // No release: up to date.
  local.update = { status: 204, body: "" };
  await check.click();
  await expect_toast(page, "当前已是最新版本");
  await section.locator(".update-note.ok", { hasText: "当前已是最新版本（v0.3.0）" }).waitFor();

  // A broken service: the status block shows the error, with a retry.
  // (Each check's answer, not its status event, ends it: the toasts are
  // awaited before the next check, which would otherwise meet the running one.)
  local.update = { status: 500, body: "" };
  await check.click();
  await expect_toast(page, /^检查更新失败: /);
  await section.locator(".error-box").waitFor();
  assert.match(await section.locator(".error-text").textContent(), /^检查更新失败: /);

  // A signed release: downloaded, verified, announced in the banner and the section.
  const marker = path.join(h.home, "installer-ran");
  local.installer = `#!/bin/sh\necho ran > "${marker}"\n` + "#".repeat(200_000) + "\n";
  local.update = {
    status: 200,
    body: JSON.stringify({
      version: "0.4.0",
      notes: "  修复若干问题  \n",
      platforms: {
        "linux-x86_64": {
          url: `${base}/update/installer.sh`,
          signature: minisign_sign(local.installer, "timestamp:1\tversion:0.4.0"),
        },
      },
    }),
  };
  await section.locator(".error-box >> text=重试").click();
  await expect_toast(page, "发现新版本 v0.4.0 并已下载就绪");
  await section.locator(".update-ready", { hasText: "发现新版本 v0.4.0 并已下载就绪" }).waitFor();
  assert.equal(await section.locator(".update-notes").textContent(), "修复若干问题");
  await page.screenshot({ path: path.join(screenshotDir(), "settings-update-ready.png") });
  await sheet.locator(".sheet-close").click();
  const banner = page.locator(".update-banner");
  await banner.waitFor();
  assert.equal(await banner.locator(".update-banner-text").textContent(), "发现新版本 v0.4.0 并已下载就绪");
  await page.screenshot({ path: path.join(screenshotDir(), "update-banner.png") });
  await banner.locator("text=稍后").click();
  await banner.waitFor({ state: "detached" });

  // Strict offline mode keeps the ready update installable; a manual check
  // after it is switched off brings the banner back.
  await page.click(".titlebar-actions >> text=设置");
  await tab(sheet, "安全与数据");
  await sheet.getByLabel("严格纯离线模式").check();
  assert.ok(await check.isDisabled());
  assert.equal(await check.textContent(), "检查更新");
  const install = section.locator(".update-ready button");
  assert.ok(await install.isEnabled());
  await sheet.getByLabel("严格纯离线模式").uncheck();
  await expect_toast(page, "已关闭严格纯离线模式");
  await check.click();
  await expect_toast(page, "发现新版本 v0.4.0 并已下载就绪");
  await section.locator(".update-ready").waitFor();
  await sheet.locator(".sheet-close").click();
  await banner.waitFor();

  // Installing hands over to the installer: the button stays busy (the
  // program would end here) and the installer has run.
  await banner.locator("button", { hasText: "立即重启更新" }).click();
  await banner.locator("button", { hasText: "正在重启更新…" }).waitFor();
  assert.ok(await banner.locator("button", { hasText: "正在重启更新…" }).isDisabled());
  const deadline = Date.now() + WAIT;
  while (!fs.existsSync(marker) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
  assert.ok(fs.existsSync(marker), "the installer ran");
  await context.close();
});
