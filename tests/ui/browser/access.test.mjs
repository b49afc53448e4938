// The page for a keyboard user and a careful reader, against the real backend
// behind tools/devserver: focus order and focus traps of the gate, the tour
// and the sheets; preview tokens and the inspector by keyboard; page-wide keys
// at rest under a modal; the department file's name from the settings and the
// Linux wording; names with direction controls; terms taken by a careless
// drag; title-bar tabs that stay put; the tour's buttons on one row; and the
// contrast of every visible text in both themes.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { Harness, contrast_failures, expect_toast, select_in_preview, set_model_confidence } from "./harness.mjs";

const h = new Harness();
let exportDir;

before(async () => {
  await h.start();
  exportDir = path.join(h.home, "exports");
  // Onboarding not completed: the page starts with its sample documents.
  await h.settle_user(exportDir, { onboardingCompleted: false });
});

after(() => h.stop());

const open_ready = (options) => h.open_ready(options);

// What has the keyboard focus: its text, or its type, or its class.
const focused = (page) =>
  page.evaluate(() => {
    const a = document.activeElement;
    return a?.textContent?.trim() || a?.getAttribute("type") || a?.className || "";
  });

// Whether the focus is inside the element `selector` names.
const focus_inside = (page, selector) => page.evaluate((s) => !!document.querySelector(s)?.contains(document.activeElement), selector);

async function tab_stays_inside(page, selector, presses = 14) {
  for (let i = 0; i < presses; ++i) {
    await page.keyboard.press(i % 3 === 2 ? "Shift+Tab" : "Tab");
    assert.ok(await focus_inside(page, selector), `Tab ${i + 1} left ${selector} for ${await focused(page)}`);
  }
}

test("keyboard: the gate offers acceptance after the tick, the tour holds the focus, its buttons keep one row", async () => {
  await h.save_settings({ acceptedDisclaimerVersion: 0, onboardingCompleted: false });
  try {
    for (const viewport of [{ width: 1060, height: 680 }, { width: 1440, height: 900 }]) {
      await h.save_settings({ acceptedDisclaimerVersion: 0, onboardingCompleted: false });
      const { context, page } = await h.open({ viewport });
      const gate = page.locator("[data-testid=disclaimer-sheet][data-mode=gate]");
      await gate.waitFor();
      assert.equal(await focused(page), "checkbox");
      // Ticked by the keyboard: the next Tab reaches acceptance, not the exit.
      await page.keyboard.press("Space");
      await page.keyboard.press("Tab");
      assert.equal(await focused(page), "同意并开始使用");
      await page.keyboard.press("Tab");
      assert.equal(await focused(page), "不同意并退出");
      // Past the exit, round to the statement and on to the box.
      await page.keyboard.press("Tab");
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "免责声明全文");
      await page.keyboard.press("Tab");
      assert.equal(await focused(page), "checkbox");
      // Acceptance stays on the right of the exit.
      const [accept, exit] = await Promise.all(
        ["同意并开始使用", "不同意并退出"].map((name) => gate.getByRole("button", { name }).boundingBox()),
      );
      assert.ok(accept.x > exit.x + exit.width - 1, "accept drawn right of the exit");
      await page.keyboard.press("Tab");
      await page.keyboard.press("Enter");

      // The tour takes the focus on its primary button; Enter walks it.
      const tour = page.locator("[data-testid=onboarding-tour]");
      await tour.waitFor();
      await page.waitForFunction(() => document.activeElement?.textContent === "下一步");
      await tab_stays_inside(page, "[data-testid=onboarding-tour] .tour-card", 8);
      await tour.getByRole("button", { name: "下一步" }).focus();
      // Back to the first step by keyboard: "上一步" goes, the focus goes to the primary.
      await page.keyboard.press("Enter");
      await page.waitForSelector('[data-testid=onboarding-tour][aria-label^="新手引导第 2 步"]');
      await tour.getByRole("button", { name: "上一步" }).focus();
      await page.keyboard.press("Enter");
      await page.waitForSelector('[data-testid=onboarding-tour][aria-label^="新手引导第 1 步"]');
      assert.equal(await focused(page), "下一步");

      let primary = null;
      for (let step = 1; step <= 5; ++step) {
        await page.waitForSelector(`[data-testid=onboarding-tour][aria-label^="新手引导第 ${step} 步"]`);
        // Wait for the card to settle at its place for this step: the same
        // box on three polls in a row.
        await page.waitForFunction(() => {
          const card = document.querySelector(".tour-card");
          const box = card.getBoundingClientRect();
          const now = `${box.left},${box.top},${box.width},${box.height}`;
          card.dataset.steady = card.dataset.lastBox === now ? String(Number(card.dataset.steady || 0) + 1) : "0";
          card.dataset.lastBox = now;
          return Number(card.dataset.steady) >= 2;
        }, null, { polling: 100 });
        // The buttons and the card measured in one go, so that a card that
        // moves between two reads cannot tear the comparison.
        const { row, card } = await page.evaluate(() => {
          const c = document.querySelector("[data-testid=onboarding-tour] .tour-card");
          return {
            card: c.getBoundingClientRect().toJSON(),
            row: [...c.querySelectorAll(".tour-actions button")].map((b) => ({ text: b.textContent, box: b.getBoundingClientRect().toJSON() })),
          };
        });
        assert.equal(new Set(row.map((b) => Math.round(b.box.top))).size, 1, `step ${step} on one row: ${JSON.stringify(row)}`);
        const last = row[row.length - 1];
        assert.equal(last.text, step === 5 ? "完成体验" : "下一步");
        assert.ok(last.box.right <= card.right, `step ${step}: primary inside the card: ${JSON.stringify({ card, row })}`);
        // The primary button: the same size and place within the card on every step.
        const place = { dx: Math.round(last.box.left - card.left), dy: Math.round(last.box.top - card.top - card.height), w: Math.round(last.box.width) };
        if (primary) assert.deepEqual(place, primary, `step ${step}`);
        primary = place;
        assert.equal(await focused(page), last.text);
        if (step < 5) await page.keyboard.press("Enter");
      }
      await page.keyboard.press("Enter");
      await tour.waitFor({ state: "detached" });
      await context.close();
    }
  } finally {
    await h.save_settings({ acceptedDisclaimerVersion: 1, onboardingCompleted: false });
  }
});

test("keyboard: sheets and the walkthrough hold the focus and give it back; page keys rest under them", async () => {
  const { context, page } = await h.open();
  // Low confidences for every model finding, so that ↑/↓ have a list to walk.
  await set_model_confidence(page, () => 0.5);
  await page.waitForSelector("[data-testid=preview-surface] .tok");
  await page.click("text=+ 空白");
  await page.locator("textarea.editor-text").fill("参会：王经理。联系人：林晓舟。值班工程师：宋一帆。");
  await page.waitForSelector("[data-testid=preview-surface] .tok.low-confidence");
  const button = page.locator(".low-conf-nav-btn");
  const idle = await button.textContent();
  const surface = page.locator("[data-testid=preview-surface]");

  const sheets = [
    ["Control+,", "[data-testid=settings-sheet]"],
    [async () => page.click("text=联系我们"), "[data-testid=contact-sheet]"],
    [async () => page.click("text=查看完整声明"), "[data-testid=disclaimer-sheet]"],
    [async () => page.getByRole("button", { name: "剪贴板速脱" }).click(), "[data-testid=quick-sheet]"],
  ];
  for (const [open, selector] of sheets) {
    await surface.focus();
    if (typeof open === "string") await page.keyboard.press(open);
    else await open();
    await page.waitForSelector(selector);
    await page.waitForFunction((s) => document.querySelector(s)?.contains(document.activeElement), selector);
    await tab_stays_inside(page, selector);
    // ↑/↓ and the view shortcuts do nothing behind the sheet.
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Control+3");
    assert.equal(await button.textContent(), idle, selector);
    assert.equal(await page.locator("[data-testid=dict-view]").count(), 0, selector);
    await page.keyboard.press("Escape");
    await page.waitForSelector(selector, { state: "detached" });
  }
  // Opened from the keyboard in the preview, a sheet gives the focus back there.
  await surface.focus();
  await page.keyboard.press("Control+,");
  await page.waitForSelector("[data-testid=settings-sheet]");
  await page.keyboard.press("Escape");
  await page.waitForSelector("[data-testid=settings-sheet]", { state: "detached" });
  assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), "preview-surface");

  // The walkthrough is a modal too: it takes the focus, and the shortcuts rest.
  await page.click("[data-security-trigger]");
  await page.getByRole("button", { name: "查看 10 秒原理演练" }).click();
  await page.waitForSelector("[data-testid=walkthrough]");
  await page.waitForFunction(() => document.querySelector("[data-testid=walkthrough]")?.contains(document.activeElement));
  await tab_stays_inside(page, "[data-testid=walkthrough]", 10);
  await page.keyboard.press("Control+3");
  await page.keyboard.press("ArrowDown");
  assert.equal(await page.locator("[data-testid=dict-view]").count(), 0);
  assert.equal(await button.textContent(), idle);
  await page.keyboard.press("Escape");
  await page.waitForSelector("[data-testid=walkthrough]", { state: "detached" });
  // With nothing open the same keys work again.
  await surface.focus();
  await page.keyboard.press("ArrowDown");
  assert.notEqual(await button.textContent(), idle);
  await context.close();
});

test("keyboard: preview tokens by ←/→, Enter opens the inspector, Escape closes it and returns to the token", async () => {
  const { context, page } = await open_ready();
  const surface = page.locator("[data-testid=preview-surface]");
  const inspector = page.locator(".token-inspector");
  await surface.focus();
  await page.keyboard.press("ArrowRight");
  const tokens = await page.locator("[data-testid=preview-surface] .tok").allTextContents();
  assert.ok(tokens.length >= 2);
  const focusedToken = () => page.evaluate(() => (document.activeElement?.classList.contains("tok") ? document.activeElement.textContent : null));
  assert.equal(await focusedToken(), tokens[0]);
  await page.keyboard.press("ArrowRight");
  assert.equal(await focusedToken(), tokens[1]);
  await page.keyboard.press("ArrowLeft");
  await page.keyboard.press("ArrowLeft");
  assert.equal(await focusedToken(), tokens[0]);
  await page.keyboard.press("ArrowRight");

  await page.keyboard.press("Enter");
  await inspector.waitFor();
  assert.equal(await inspector.locator(".inspector-head .tok").textContent(), tokens[1]);
  assert.equal(await page.locator("[data-testid=preview-surface] .tok.selected").first().textContent(), tokens[1]);
  // Tab goes on from the token into the inspector's controls.
  await page.keyboard.press("Tab");
  assert.ok(await focus_inside(page, ".token-inspector"), await focused(page));
  await page.keyboard.press("Escape");
  await inspector.waitFor({ state: "detached" });
  assert.equal(await focusedToken(), tokens[1]);

  // Space opens it too; Escape closes it from the token; a mouse-opened one as well.
  await page.keyboard.press("Space");
  await inspector.waitFor();
  await page.keyboard.press("Escape");
  await inspector.waitFor({ state: "detached" });
  await page.locator("[data-testid=preview-surface] .tok").first().click();
  await inspector.waitFor();
  await page.keyboard.press("Escape");
  await inspector.waitFor({ state: "detached" });
  // Under a sheet Escape is the sheet's: the inspector stays.
  await page.locator("[data-testid=preview-surface] .tok").first().click();
  await inspector.waitFor();
  await page.keyboard.press("Control+,");
  await page.waitForSelector("[data-testid=settings-sheet]");
  await page.keyboard.press("Escape");
  await page.waitForSelector("[data-testid=settings-sheet]", { state: "detached" });
  assert.equal(await inspector.count(), 1);
  await context.close();
});

test("texts: the settings export the department file under its own name; Linux names its keys and file manager", async () => {
  const { context, page } = await open_ready();
  await page.keyboard.press("Control+,");
  const sheet = page.locator("[data-testid=settings-sheet]");
  await sheet.getByRole("tab", { name: "安全与数据" }).click();
  await sheet.locator("text=在文件管理器中高亮选中导出文件，方便直接拖拽分享。").waitFor();
  assert.doesNotMatch(await sheet.textContent(), /Finder|资源管理器/);
  await sheet.getByRole("button", { name: "导出配置包 (.toml)" }).click();
  const settingsFile = path.join(exportDir, "映射与词库", "岑昕文档脱敏专家_处室配置.toml");
  await expect_toast(page, `已导出配置包：${settingsFile}`);
  assert.match(fs.readFileSync(settingsFile, "utf8"), /\S/);
  await page.keyboard.press("Escape");

  // The word-list view's export keeps its own name and text.
  await page.keyboard.press("Control+3");
  await page.locator("[data-testid=dict-view] button", { hasText: "导出配置" }).click();
  await expect_toast(page, `已导出处室共享配置：${path.join(exportDir, "映射与词库", "处室共享词库.toml")}`);

  await page.keyboard.press("Control+1");
  await page.getByRole("button", { name: "剪贴板速脱" }).click();
  const quick = page.locator("[data-testid=quick-sheet]");
  await quick.getByRole("button", { name: "写回剪贴板 (Ctrl+Enter)" }).waitFor();
  assert.doesNotMatch(await quick.textContent(), /⌘/);
  await context.close();
});

// Where a character of `text` inside `selector` is drawn, left to right.
const char_left = (page, selector, needle) =>
  page.evaluate(
    ({ s, n }) => {
      const root = document.querySelector(s);
      const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
      for (let t = walker.nextNode(); t; t = walker.nextNode()) {
        const i = t.data.indexOf(n);
        if (i < 0) continue;
        const r = document.createRange();
        r.setStart(t, i);
        r.setEnd(t, i + n.length);
        return r.getBoundingClientRect().left;
      }
      return null;
    },
    { s: selector, n: needle },
  );

test("names: a direction control in a pack name reorders nothing around it", async () => {
  // U+202E RIGHT-TO-LEFT OVERRIDE, never closed, inside the name.
  const name = "\u202E甲乙丙";
  const created = await h.invoke("cmd_create_profile", { name, dictRaw: "", whitelist: [] });
  assert.ok(created.ok, JSON.stringify(created));
  try {
    const { context, page } = await open_ready();
    await page.keyboard.press("Control+3");
    const view = page.locator("[data-testid=dict-view]");
    await view.locator(".profile-pill").click();
    await view.locator(".profile-item", { hasText: "甲乙丙" }).click();
    await expect_toast(page, `已切换至项目词库「${name}」（叠加「通用」基础词库）`);
    // The text after the name stays after it, in its own order.
    const after = await char_left(page, ".toast-message", "（叠加");
    const named = await page.locator(".toast-message bdi").boundingBox();
    assert.ok(after >= named.x + named.width - 1, `toast: ${after} vs ${JSON.stringify(named)}`);
    assert.ok((await char_left(page, ".toast-message", "基础")) > after);
    const arrow = await char_left(page, "[data-testid=dict-view] .profile-pill", "▾");
    const pillName = await view.locator(".profile-pill bdi").boundingBox();
    assert.ok(arrow >= pillName.x + pillName.width - 1, "pill");
    await view.locator("button", { hasText: "管理词库包" }).click();
    const modal = page.locator("[data-testid=profile-modal]");
    const tail = await char_left(page, "[data-testid=profile-modal] .profile-danger", "词库包");
    const inButton = await modal.locator(".profile-danger bdi").boundingBox();
    assert.ok(tail >= inButton.x + inButton.width - 1, "delete button");
    await page.keyboard.press("Escape");
    await context.close();
  } finally {
    await h.invoke("cmd_delete_profile", { profileId: created.value.id });
    await h.invoke("cmd_switch_profile", { profileId: "default" });
  }
});

test("a term taken by a careless drag loses its punctuation; the title-bar tabs stay put when a badge comes", async () => {
  const { context, page } = await open_ready();
  const tabs = () => page.locator(".titlebar .seg-tab").evaluateAll((list) => list.map((t) => t.getBoundingClientRect().toJSON()));
  const before = await tabs();

  await page.click("text=+ 空白");
  await page.locator("textarea.editor-text").fill("会议纪要，主要设备由北辰公司提供。");
  await page.waitForFunction(() => document.querySelector("[data-testid=preview-surface]").textContent.includes("主要设"));
  await select_in_preview(page, "，主要设");
  const popover = page.locator(".selection-popover");
  await popover.waitFor();
  assert.equal(await popover.locator("[data-testid=popover-term]").textContent(), "主要设");
  await popover.locator(".popover-session").click();
  await expect_toast(page, "已仅在本次会话脱敏「主要设」（未写入永久词库）");
  // Nothing but punctuation offers nothing.
  await select_in_preview(page, "。");
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  assert.equal(await popover.count(), 0);

  // The queue grew by one ("N 份" changed) and the restore view gains its badge.
  assert.deepEqual(await tabs(), before);
  await page.getByRole("tab", { name: /批量还原/ }).click();
  await page.waitForSelector(".titlebar .tab-badge.ok, .titlebar .tab-badge.warn");
  assert.deepEqual(await tabs(), before);
  await context.close();
});

test("contrast: every visible text meets 4.5:1 (3:1 when large) in both themes", async () => {
  const failures = [];
  try {
    for (const colorScheme of ["light", "dark"]) {
      await h.save_settings({ acceptedDisclaimerVersion: 0, onboardingCompleted: false, themeMode: colorScheme });
      const { context, page } = await h.open({ colorScheme, viewport: { width: 1440, height: 900 } });
      const check = async (label, scope) => {
        await page.waitForSelector(scope);
        for (const f of await page.evaluate(contrast_failures, scope)) failures.push(`${colorScheme} ${label}: ${f}`);
      };
      await check("gate", "[data-testid=disclaimer-sheet]");
      await page.getByLabel("我已阅读并同意上述免责声明").check();
      await check("gate ticked", "[data-testid=disclaimer-sheet]");
      await page.getByRole("button", { name: "同意并开始使用" }).click();
      for (let step = 1; step <= 5; ++step) {
        await page.waitForSelector(`[data-testid=onboarding-tour][aria-label^="新手引导第 ${step} 步"]`);
        await check(`tour ${step}`, ".tour-card");
        if (step < 5) await page.locator(".tour-card .tour-primary").click();
      }
      await page.getByRole("button", { name: "10 秒原理演练" }).click();
      await check("walkthrough", "[data-testid=walkthrough]");
      for (const stage of ["2. 本地确定性替换", "4. 本地单遍还原"]) {
        await page.getByRole("tab", { name: stage }).click();
        await check(`walkthrough ${stage}`, "[data-testid=walkthrough]");
      }
      await page.keyboard.press("Escape");

      await page.waitForSelector("[data-testid=preview-surface] .tok");
      await page.locator("[data-testid=preview-surface] .tok").first().click();
      await check("redaction view with the inspector", ".app-frame");
      await page.click("[data-security-trigger]");
      await check("security panel", "[data-testid=security-panel]");
      await page.keyboard.press("Escape");
      for (const tab of ["离线模型", "脱敏与还原", "安全与数据"]) {
        await page.keyboard.press("Control+,");
        await page.locator("[data-testid=settings-sheet]").getByRole("tab", { name: tab }).click();
        await check(`settings ${tab}`, "[data-testid=settings-sheet]");
        await page.keyboard.press("Escape");
      }
      await page.getByRole("button", { name: "剪贴板速脱" }).click();
      await check("quick sheet", "[data-testid=quick-sheet]");
      await page.keyboard.press("Escape");
      await page.keyboard.press("Control+e");
      await check("export sheet", "[role=dialog][aria-modal=true]");
      await page.keyboard.press("Escape");
      await page.click("text=联系我们");
      await check("contact", "[data-testid=contact-sheet]");
      await page.keyboard.press("Escape");
      await page.keyboard.press("Control+2");
      await page.waitForSelector(".titlebar .tab-badge.ok, .titlebar .tab-badge.warn");
      await check("restore view", ".app-frame");
      await page.keyboard.press("Control+3");
      await page.waitForSelector("[data-testid=dict-view]");
      await check("word-list view", ".app-frame");
      await context.close();
    }
  } finally {
    await h.save_settings({ acceptedDisclaimerVersion: 1, onboardingCompleted: false, themeMode: "system" });
  }
  assert.deepEqual(failures, []);
});

test("checkboxes are drawn in the theme", async () => {
  const { context, page } = await open_ready({ colorScheme: "dark" });
  await page.waitForSelector('html[data-theme="dark"]');
  const boxes = await page.locator("input[type=checkbox]:not([role=switch])").evaluateAll((list) =>
    list
      .filter((b) => b.getClientRects().length > 0)
      .map((b) => {
        const s = getComputedStyle(b);
        return { appearance: s.appearance, bright: s.backgroundColor.match(/\d+/g).slice(0, 3).every((v) => Number(v) > 200) };
      }),
  );
  assert.ok(boxes.length >= 3, JSON.stringify(boxes));
  for (const b of boxes) assert.deepEqual(b, { appearance: "none", bright: false });
  await context.close();
});

