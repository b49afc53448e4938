// The disclaimer gate, the onboarding tour, the walkthrough, the security
// panel and the contact sheet, against the real backend behind
// tools/devserver. Every wait is for a state of the page (limits from the
// harness: the same backend runs several times slower under the sanitizers).
// Screens are saved to TR_UI_OUT/screens.
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { after, before, test } from "node:test";
import { Harness, WAIT_MS, expect_toast, screenshotDir } from "./harness.mjs";

const h = new Harness();
let source;

// A local source that answers every request with 404 and counts them.
function start_source() {
  let hits = 0;
  const server = http.createServer((req, res) => {
    hits += 1;
    res.writeHead(404).end();
  });
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () =>
      resolve({ port: server.address().port, hits: () => hits, close: () => new Promise((r) => server.close(r)) }),
    ),
  );
}

before(async () => {
  source = await start_source();
  // The update service is the local source too, should a page check.
  await h.start({ env: { TR_DEVSERVER_UPDATE_ENDPOINT: `http://127.0.0.1:${source.port}/latest.json` } });
  await h.save_settings({ autoCheckUpdates: false });
});

after(async () => {
  await h.stop();
  await source?.close();
});

async function open_page(options) {
  const opened = await h.open(options);
  await opened.page.waitForSelector(".app-frame[data-startup=done]");
  return opened;
}

const stored_settings = async () => (await h.invoke("cmd_get_settings")).value;

// The stored settings once `pred` holds (the page saves them after it has redrawn).
async function stored_once(pred) {
  const deadline = Date.now() + WAIT_MS;
  let stored = await stored_settings();
  while (!pred(stored) && Date.now() < deadline) {
    await new Promise((r) => setTimeout(r, 100));
    stored = await stored_settings();
  }
  return stored;
}

const shot = (page, name) => page.screenshot({ path: path.join(screenshotDir(), `${name}.png`) });

// The tour's spotlight surrounds its step's marked element.
async function spotlight_around(page, id) {
  await page.waitForFunction((target) => {
    const spot = document.querySelector("[data-testid=tour-spotlight]")?.getBoundingClientRect();
    const el = document.querySelector(`[data-tour="${target}"]`)?.getBoundingClientRect();
    if (!spot || !el) return false;
    // The spotlight stays 4 px inside the window.
    const inside = (v, lo, hi) => v >= lo - 1 && v <= hi + 1;
    const [l, r] = [Math.max(el.left, 4), Math.min(el.right, innerWidth - 4)];
    const [t, b] = [Math.max(el.top, 4), Math.min(el.bottom, innerHeight - 4)];
    return (
      inside(l, spot.left, spot.right) &&
      inside(r, spot.left, spot.right) &&
      inside(t, spot.top, spot.bottom) &&
      inside(b, spot.top, spot.bottom)
    );
  }, id);
}

test("until the settings are in, a neutral cover stands in for the workspace", async () => {
  const context = await h.browser.newContext({ viewport: { width: 1060, height: 680 } });
  await context.addInitScript({ path: process.env.TR_SHIM });
  let release;
  const held = new Promise((resolve) => (release = resolve));
  await context.route(/\/__bridge\/invoke\?cmd=cmd_get_settings$/, async (route) => {
    await held;
    await route.continue();
  });
  const page = await context.newPage();
  await page.goto(h.base + "/");
  const cover = page.locator(".startup-cover");
  await cover.waitFor();
  assert.equal(await cover.textContent(), "正在加载…");
  // Nothing of the workspace is there to click, and its shortcuts do nothing.
  await page.keyboard.press("Control+3");
  await page.mouse.click(530, 340);
  assert.equal(await page.locator(".app-frame[data-startup=running] button, .queue-item, textarea").count(), 0);
  assert.equal(await page.locator("[data-testid=dict-view]").count(), 0);
  release();
  // The gate is decided the moment the workspace appears.
  await page.waitForSelector(".app-frame[data-startup=done]");
  assert.equal(await page.locator(".startup-cover").count(), 0);
  assert.equal(await page.locator("[data-testid=disclaimer-sheet]").getAttribute("data-mode"), "gate");
  await context.close();
});

test("first start: the gate, then the five-step tour; neither comes back after a restart", async () => {
  const { context, page } = await open_page({ viewport: { width: 1060, height: 680 } });
  const gate = page.locator("[data-testid=disclaimer-sheet]");
  await gate.waitFor();
  assert.equal(await gate.getAttribute("data-mode"), "gate");
  assert.equal(await gate.getAttribute("role"), "dialog");
  assert.equal(await gate.locator(".sheet-title").textContent(), "安全合规与免责声明");
  assert.equal(await gate.locator(".sheet-close").count(), 0);
  await shot(page, "disclaimer-gate");
  const tick = gate.getByLabel("我已阅读并同意上述免责声明");
  const accept = gate.getByRole("button", { name: "同意并开始使用" });
  const disagree = gate.getByRole("button", { name: "不同意并退出" });

  // Escape, a backdrop click and the page's shortcuts do nothing; the focus
  // starts on the box and Tab cycles inside the dialog: the statement, the
  // box, acceptance (unavailable until ticked) and the exit; from outside the
  // dialog Tab goes back to its first element.
  const focused = () =>
    page.evaluate(() => document.activeElement?.getAttribute("aria-label") || document.activeElement?.textContent || document.activeElement?.getAttribute("type"));
  assert.equal(await focused(), "checkbox");
  await page.keyboard.press("Escape");
  await page.mouse.click(8, 400);
  await page.keyboard.press("Control+3");
  assert.equal(await gate.count(), 1);
  assert.equal(await page.locator("[data-testid=dict-view]").count(), 0);
  assert.notEqual(await focused(), "checkbox");
  for (const next of ["免责声明全文", "checkbox", "同意并开始使用", "不同意并退出", "免责声明全文"]) {
    await page.keyboard.press("Tab");
    assert.equal(await focused(), next);
  }
  await page.keyboard.press("Shift+Tab");
  assert.equal(await focused(), "不同意并退出");
  await page.keyboard.press("Tab");
  await page.keyboard.press("Tab");

  // The accept button follows the tick, both ways.
  assert.equal(await accept.isDisabled(), true);
  await tick.check();
  assert.equal(await accept.isDisabled(), false);
  await tick.uncheck();
  assert.equal(await accept.isDisabled(), true);
  await tick.check();
  await page.keyboard.press("Tab");
  assert.equal(await focused(), "同意并开始使用");
  await page.keyboard.press("Tab");
  assert.equal(await focused(), "不同意并退出");
  await page.keyboard.press("Tab");
  await page.keyboard.press("Tab");
  assert.equal(await focused(), "checkbox");
  assert.equal(await disagree.isVisible(), true);
  await accept.click();

  // The tour starts on its first step in the redaction view.
  const tour = page.locator("[data-testid=onboarding-tour]");
  await tour.waitFor();
  await gate.waitFor({ state: "detached" });
  const steps = [
    ["import", "导入待脱敏文档"],
    ["rules-model", "脱敏规则与离线模型"],
    ["preview", "脱敏预览与逐项核对"],
    ["export", "批量脱敏导出与复制"],
    ["nav-tabs", "批量还原与词库管理"],
  ];
  for (const [i, [id, title]] of steps.entries()) {
    await page.waitForSelector(`[data-testid=onboarding-tour][aria-label="新手引导第 ${i + 1} 步：${title}"]`);
    assert.equal(await tour.locator(".tour-count").textContent(), `${i + 1} / 5`);
    await spotlight_around(page, id);
    assert.equal(await tour.getByRole("button", { name: "上一步" }).count(), i === 0 ? 0 : 1);
    // The card stays inside the window.
    const card = await tour.locator(".tour-card").boundingBox();
    assert.ok(card.x >= 16 && card.y >= 0 && card.x + card.width <= 1060 - 15 && card.y + card.height <= 680, id);
    if (i === 0) await shot(page, "tour-step1");
    if (i === 2) {
      // Back one step and forward again.
      await tour.getByRole("button", { name: "上一步" }).click();
      await page.waitForSelector('[data-testid=onboarding-tour][aria-label^="新手引导第 2 步"]');
      await tour.getByRole("button", { name: "下一步" }).click();
      await page.waitForSelector('[data-testid=onboarding-tour][aria-label^="新手引导第 3 步"]');
    }
    if (i < 4) await tour.getByRole("button", { name: "下一步" }).click();
  }
  // The tour's layer takes the clicks: the tabs beneath cannot be reached.
  await page.mouse.click(8, 8);
  assert.equal(await tour.count(), 1);
  await tour.getByRole("button", { name: "完成体验" }).click();
  await tour.waitFor({ state: "detached" });
  let stored = await stored_once((x) => x.onboardingCompleted === true);
  assert.equal(stored.acceptedDisclaimerVersion, 1);
  assert.equal(stored.onboardingCompleted, true);
  // Shortcuts work again.
  await page.keyboard.press("Control+3");
  await page.waitForSelector("[data-testid=dict-view]");
  await context.close();

  // The same data folder after a restart: no gate, no tour.
  await h.restart();
  const again = await open_page();
  await again.page.waitForSelector("[data-tour=nav-tabs]");
  assert.equal(await again.page.locator("[data-testid=disclaimer-sheet]").count(), 0);
  assert.equal(await again.page.locator("[data-testid=onboarding-tour]").count(), 0);
  // "引导" replays the tour; Escape skips it and nothing more is stored.
  await again.page.getByRole("button", { name: "引导", exact: true }).click();
  await again.page.waitForSelector('[data-testid=onboarding-tour][aria-label^="新手引导第 1 步"]');
  await again.page.keyboard.press("Escape");
  await again.page.waitForSelector("[data-testid=onboarding-tour]", { state: "detached" });
  stored = await stored_settings();
  assert.equal(stored.onboardingCompleted, true);
  // A new program without samples has redacted nothing yet: no duration, an empty bar.
  await again.page.click("[data-security-trigger]");
  const panel = again.page.locator("[data-testid=security-panel]");
  await panel.waitFor();
  assert.match(await panel.textContent(), /最近一次脱敏耗时尚无记录/);
  assert.match(await panel.textContent(), /共 0 处/);
  assert.match(await panel.textContent(), /本次会话外网请求0 次/);
  assert.equal(await panel.locator(".layer-seg").count(), 0);
  assert.equal(await panel.locator("[data-testid=security-outbound]").count(), 0);
  await again.context.close();
});

test("accepting after a finished tour starts no tour; the statement opens in view mode", async () => {
  await h.save_settings({ acceptedDisclaimerVersion: 0, onboardingCompleted: true });
  const { context, page } = await open_page();
  const gate = page.locator("[data-testid=disclaimer-sheet][data-mode=gate]");
  await gate.getByLabel("我已阅读并同意上述免责声明").check();
  await gate.getByRole("button", { name: "同意并开始使用" }).click();
  await gate.waitFor({ state: "detached" });
  // The tour would start once the save has answered: wait for it, and for a
  // later answer and two frames beyond.
  await page.waitForFunction(async () => (await (await fetch("/__test/calls")).json()).includes("cmd_save_settings"));
  await page.evaluate(async () => {
    await window.__TR_SHELL__.invoke("cmd_get_app_version", {});
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  });
  assert.equal(await page.locator("[data-testid=onboarding-tour]").count(), 0);
  assert.equal((await stored_settings()).acceptedDisclaimerVersion, 1);

  await page.click("text=查看完整声明");
  const view = page.locator("[data-testid=disclaimer-sheet][data-mode=view]");
  await view.waitFor();
  assert.equal(await view.getByRole("checkbox").count(), 0);
  assert.equal(await view.getByRole("button", { name: "同意并开始使用" }).count(), 0);
  await view.getByRole("button", { name: "我已知晓" }).waitFor();
  await page.keyboard.press("Escape");
  await view.waitFor({ state: "detached" });
  await page.click("text=查看完整声明");
  await view.getByRole("button", { name: "关闭" }).click();
  await view.waitFor({ state: "detached" });
  await context.close();
});

test("the walkthrough plays by itself, stops when touched, and starts over at every opening", async () => {
  await h.save_settings({ acceptedDisclaimerVersion: 1, onboardingCompleted: false });
  const { context, page } = await open_page();
  // Leaving the tour for the walkthrough completes onboarding.
  await page.getByRole("button", { name: "引导", exact: true }).click();
  await page.getByRole("button", { name: "10 秒原理演练", exact: true }).click();
  const wt = page.locator("[data-testid=walkthrough]");
  await wt.waitFor();
  await page.waitForSelector("[data-testid=onboarding-tour]", { state: "detached" });
  assert.equal(await wt.getAttribute("data-stage"), "0");
  const play = wt.locator("[data-testid=walkthrough-play]");
  assert.equal(await play.textContent(), "暂停演示");
  assert.equal(await wt.locator("[role=tab][aria-selected=true]").textContent(), "1. 原文在本地");
  await shot(page, "walkthrough");

  // Without interaction it reaches the last stage and stops there.
  await page.waitForSelector("[data-testid=walkthrough][data-stage='3']");
  await page.waitForFunction(() => document.querySelector("[data-testid=walkthrough-play]")?.textContent === "重新播放");
  assert.equal(await wt.getAttribute("data-stage"), "3");
  assert.match(await wt.textContent(), /精确还原：3 处.*残留占位符：0 处/);
  await wt.getByRole("button", { name: "完成了解" }).waitFor();

  // "重新播放" starts over, playing; a tab click stops on that stage.
  await play.click();
  await page.waitForSelector("[data-testid=walkthrough][data-stage='0']");
  assert.equal(await play.textContent(), "暂停演示");
  await wt.getByRole("tab", { name: "3. AI 仅见占位符" }).click();
  assert.equal(await wt.getAttribute("data-stage"), "2");
  assert.equal(await play.textContent(), "继续播放");
  await wt.getByRole("button", { name: "上一步" }).click();
  assert.equal(await wt.getAttribute("data-stage"), "1");
  assert.match(await wt.textContent(), /〔企01〕→.*L1 词库/);
  await wt.getByRole("button", { name: "下一步" }).click();
  await wt.getByRole("button", { name: "下一步" }).click();
  assert.equal(await wt.getAttribute("data-stage"), "3");
  await wt.getByRole("button", { name: "完成了解" }).click();
  await wt.waitFor({ state: "detached" });
  assert.equal((await stored_once((x) => x.onboardingCompleted === true)).onboardingCompleted, true);

  // Reopened from the security panel: stage 1 again, playing.
  await page.click("[data-security-trigger]");
  await page.getByRole("button", { name: "查看 10 秒原理演练" }).click();
  await wt.waitFor();
  assert.equal(await page.locator("[data-testid=security-panel]").count(), 0);
  assert.equal(await wt.getAttribute("data-stage"), "0");
  assert.equal(await play.textContent(), "暂停演示");
  // At the minimum window size no highlighted name breaks across two lines.
  await page.setViewportSize({ width: 1060, height: 680 });
  const broken = await page.evaluate(() =>
    [...document.querySelectorAll("[data-testid=walkthrough] .wt-text .wt-entity")]
      .filter((m) => m.getClientRects().length > 1)
      .map((m) => m.textContent),
  );
  assert.deepEqual(broken, []);
  await page.keyboard.press("Escape");
  await wt.waitFor({ state: "detached" });
  await context.close();
});

test("the security panel lists real outbound requests, also once strict offline mode is on", async () => {
  try {
    await h.save_settings({
      acceptedDisclaimerVersion: 1,
      onboardingCompleted: true,
      strictOfflineMode: false,
      customModelSourceUrl: `http://127.0.0.1:${source.port}`,
    });
    // A download from the custom source: its manifest, then the package. The
    // model has no built-in mirror, so nothing but the local source is asked.
    const r = await h.invoke("cmd_download_model", { modelId: "aiguard" });
    assert.equal(r.ok, false);
    assert.ok(source.hits() >= 2);
    const host = `127.0.0.1:${source.port}`;

    const { context, page } = await open_page({ viewport: { width: 1060, height: 680 } });
    const panel = page.locator("[data-testid=security-panel]");
    await page.click("[data-security-trigger]");
    await panel.waitFor();
    assert.equal(await panel.getAttribute("aria-label"), "本地安全白盒");
    assert.equal(await panel.locator("[data-testid=security-badge]").textContent(), "标准本地");
    await page.waitForFunction(() => /^[1-9]\d* 次$/.test(document.querySelector("[data-testid=security-request-count]")?.textContent ?? ""));
    const row = panel.locator(".security-requests li", { hasText: "模型清单拉取" }).first();
    await row.waitFor();
    assert.equal(await row.locator(".security-domain").textContent(), host);
    assert.match(await row.locator(".security-time").textContent(), /^\d\d:\d\d:\d\d$/);
    await shot(page, "security-panel");

    // Escape closes; the trigger opens it again with a fresh status; a click
    // elsewhere in the window closes it.
    await page.keyboard.press("Escape");
    await panel.waitFor({ state: "detached" });
    const asked = (await h.calls()).filter((c) => c === "cmd_get_security_status").length;
    await page.click("[data-security-trigger]");
    await panel.waitFor();
    await page.waitForFunction(
      async (n) => (await (await fetch("/__test/calls")).json()).filter((c) => c === "cmd_get_security_status").length > n,
      asked,
    );
    await panel.click();
    assert.equal(await panel.count(), 1);
    await page.mouse.click(700, 300);
    await panel.waitFor({ state: "detached" });
    await context.close();

    // Strict offline mode switched on afterwards: the requests made before
    // it did happen and are still listed.
    await h.save_settings({ strictOfflineMode: true });
    const strict = await open_page({ colorScheme: "dark", viewport: { width: 1060, height: 680 } });
    await strict.page.click("[data-security-trigger]");
    const strictPanel = strict.page.locator("[data-testid=security-panel]");
    await strictPanel.waitFor();
    assert.equal(await strictPanel.locator("[data-testid=security-badge]").textContent(), "纯离线");
    assert.match(await strictPanel.textContent(), /严格纯离线模式（已阻断一切联网）/);
    assert.match(await strictPanel.locator("[data-testid=security-request-count]").textContent(), /^[1-9]\d* 次$/);
    await strictPanel.locator(".security-requests li", { hasText: "模型清单拉取" }).first().waitFor();
    await shot(strict.page, "security-panel-strict-dark");
    await strict.context.close();
  } finally {
    await h.save_settings({ strictOfflineMode: false, customModelSourceUrl: null });
  }
});

test("after a redaction the panel shows its duration and layer split", async () => {
  await h.save_settings({ acceptedDisclaimerVersion: 1, onboardingCompleted: false });
  const { context, page } = await open_page();
  await page.waitForSelector("[data-testid=preview-surface] .tok");
  await page.click("[data-security-trigger]");
  const panel = page.locator("[data-testid=security-panel]");
  await page.waitForFunction(() => /\d+ ms/.test(document.querySelector("[data-testid=security-panel]")?.textContent ?? ""));
  assert.match(await panel.textContent(), /共 [1-9]\d* 处/);
  assert.ok((await panel.locator(".layer-seg").count()) >= 1);
  // The segments and their gaps fill the track.
  const widths = await panel.evaluate((el) => {
    const track = el.querySelector(".layer-bar").getBoundingClientRect().width;
    const segs = Array.from(el.querySelectorAll(".layer-seg"), (s) => s.getBoundingClientRect().width);
    return { track, used: segs.reduce((a, b) => a + b, 0) + segs.length - 1 };
  });
  assert.ok(Math.abs(widths.track - widths.used) < 1.5, JSON.stringify(widths));
  assert.match(await panel.textContent(), /会话映射钥匙[1-9]\d* 条 · 仅驻留内存/);
  await context.close();
});

test("dark theme: each layer of the panel's bar has its own hue; the settings' radios follow the theme", async () => {
  await h.save_settings({ acceptedDisclaimerVersion: 1, onboardingCompleted: true });
  const { context, page } = await open_page({ colorScheme: "dark" });
  await page.waitForSelector('html[data-theme="dark"]');
  // The swatches of the legend: three clearly different colours.
  const swatches = await page.evaluate(() => {
    const probe = document.createElement("div");
    document.body.appendChild(probe);
    const out = ["dict", "regex", "model"].map((layer) => {
      probe.className = `layer-swatch layer-${layer}`;
      return getComputedStyle(probe).backgroundColor.match(/\d+/g).slice(0, 3).map(Number);
    });
    probe.remove();
    return out;
  });
  const distance = (a, b) => Math.hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
  for (let i = 0; i < 3; ++i) {
    for (let j = i + 1; j < 3; ++j) assert.ok(distance(swatches[i], swatches[j]) > 80, JSON.stringify(swatches));
  }
  // The radios: drawn by the page over the dark surface, the chosen one in the accent.
  await page.keyboard.press("Control+,");
  const radio = page.locator(".radio-option input").first();
  await radio.waitFor();
  const look = await radio.evaluate((el) => {
    const s = getComputedStyle(el);
    return { appearance: s.appearance, light: s.backgroundColor.match(/\d+/g).slice(0, 3).every((v) => Number(v) > 200) };
  });
  assert.deepEqual(look, { appearance: "none", light: false });
  await context.close();
});

test("the contact sheet: two codes, stacked on a narrow window, closed by its buttons and Escape", async () => {
  await h.save_settings({ acceptedDisclaimerVersion: 1, onboardingCompleted: true });
  const { context, page } = await open_page({ viewport: { width: 1060, height: 680 } });
  await page.click("text=联系我们");
  const sheet = page.locator("[data-testid=contact-sheet]");
  await sheet.waitFor();
  assert.equal(await sheet.locator(".sheet-title").textContent(), "联系我们");
  const images = sheet.locator("img");
  assert.deepEqual(await images.evaluateAll((list) => list.map((i) => i.alt)), ["个人微信二维码", "微信公众号二维码"]);
  // The pictures load under the page's content policy.
  await page.waitForFunction(() => Array.from(document.querySelectorAll("[data-testid=contact-sheet] img")).every((i) => i.complete && i.naturalWidth > 0));
  await shot(page, "contact");
  // Shortcuts are off while it is open.
  await page.keyboard.press("Control+3");
  assert.equal(await page.locator("[data-testid=dict-view]").count(), 0);
  await page.keyboard.press("Escape");
  await sheet.waitFor({ state: "detached" });
  await page.click("text=联系我们");
  await sheet.getByRole("button", { name: "关闭联系我们弹窗" }).click();
  await sheet.waitFor({ state: "detached" });

  await page.click("text=联系我们");
  await page.setViewportSize({ width: 560, height: 680 });
  const [a, b] = await sheet.locator(".contact-card").evaluateAll((cards) => cards.map((c) => c.getBoundingClientRect().toJSON()));
  assert.ok(b.top >= a.bottom, "cards one below the other");
  await sheet.getByRole("button", { name: "关闭", exact: true }).click();
  await sheet.waitFor({ state: "detached" });
  await context.close();
});

test("a failed save keeps the acceptance for the session and still starts the tour", async () => {
  // A folder in place of the settings file: loading falls back to the
  // defaults (the gate shows) and every save fails.
  const file = path.join(h.home, ".tredaction", "settings.json");
  fs.rmSync(file);
  fs.mkdirSync(file);
  try {
    const { context, page } = await open_page({ colorScheme: "dark", viewport: { width: 1060, height: 680 } });
    const gate = page.locator("[data-testid=disclaimer-sheet][data-mode=gate]");
    await gate.waitFor();
    await shot(page, "disclaimer-gate-dark");
    await gate.getByLabel("我已阅读并同意上述免责声明").check();
    await gate.getByRole("button", { name: "同意并开始使用" }).click();
    await expect_toast(page, /^保存偏好设置失败：/);
    await page.waitForSelector('[data-testid=onboarding-tour][aria-label^="新手引导第 1 步"]');
    assert.equal(await gate.count(), 0);
    await context.close();
  } finally {
    fs.rmdirSync(file);
    await h.save_settings({ autoCheckUpdates: false, acceptedDisclaimerVersion: 1, onboardingCompleted: true });
  }
});

test("disagreeing: a notice in the browser preview; in the shell the program ends with code 0", async () => {
  await h.save_settings({ acceptedDisclaimerVersion: 0 });
  // The preview cannot end anything: the gate stays with the notice until ticked.
  const preview = await h.open({ shell: false });
  const pgate = preview.page.locator("[data-testid=disclaimer-sheet][data-mode=gate]");
  await pgate.getByRole("button", { name: "不同意并退出" }).click();
  const notice = pgate.getByRole("alert");
  await notice.waitFor();
  assert.match(await notice.textContent(), /^您未同意免责声明，无法进入主工作区。/);
  await pgate.getByLabel("我已阅读并同意上述免责声明").check();
  await notice.waitFor({ state: "detached" });
  await preview.context.close();

  const { context, page } = await open_page();
  const gate = page.locator("[data-testid=disclaimer-sheet][data-mode=gate]");
  await gate.getByRole("button", { name: "不同意并退出" }).click();
  assert.equal(await h.exited, 0);
  await context.close();
  await h.spawn_server();
});
