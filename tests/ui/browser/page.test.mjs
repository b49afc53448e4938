// Browser tests of the page against the real backend: Debian's chromium driven
// by playwright-core, the page served by tools/devserver exactly as the shell
// serves it (CSP included), the bridge carried to the real dispatcher.
//
// Environment: TR_DEVSERVER (the built tr-devserver), TR_UI_DIR (ui/ with its
// node_modules), TR_SHIM (tools/devserver/http_shim.js).
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { pathToFileURL } from "node:url";
import { Harness, WAIT_MS } from "./harness.mjs";

const uiDir = process.env.TR_UI_DIR;
const h = new Harness();
let home;
let base;
let browser;

before(async () => {
  await h.start();
  ({ home, base, browser } = h);
  // No update check from the page's start-up: tests reach no service.
  await h.save_settings({ autoCheckUpdates: false, acceptedDisclaimerVersion: 1 });
});

after(() => h.stop());

// `inlineOnly` leaves the page's bundle out, so that only the entry
// document's inline script decides the theme.
async function open_page({ shell = true, colorScheme = "light", inlineOnly = false } = {}) {
  const context = await browser.newContext({ colorScheme });
  if (inlineOnly) await context.route(/\/assets\/.*\.js$/, (r) => r.fulfill({ body: "", contentType: "text/javascript" }));
  if (shell) await context.addInitScript({ path: process.env.TR_SHIM });
  const page = await context.newPage();
  const response = await page.goto(base + "/");
  return { context, page, response };
}

const post = (route, body = "") => fetch(base + route, { method: "POST", body });

test("entry document with the policy header; other files without", async () => {
  const { context, page, response } = await open_page();
  const csp = response.headers()["content-security-policy"];
  const script = /script-src ([^;]+)/.exec(csp)[1].split(" ");
  assert.equal(script[0], "'self'");
  assert.equal(script.length, 3);
  for (const s of script.slice(1)) assert.match(s, /^'sha256-[A-Za-z0-9+/]{43}='$/);
  assert.match(csp, /default-src 'self'/);
  assert.match(csp, /style-src 'self' 'unsafe-inline'/);
  assert.match(csp, /img-src 'self' data:/);

  const cssHref = await page.getAttribute('link[rel="stylesheet"]', "href");
  const css = await page.request.get(base + cssHref);
  assert.equal(css.headers()["content-type"], "text/css");
  assert.equal(css.headers()["content-security-policy"], undefined);

  const unlisted = await page.request.get(base + "/settings");
  assert.equal(unlisted.headers()["content-type"], "text/html");
  assert.equal(unlisted.headers()["content-security-policy"], csp);
  assert.equal(await unlisted.text(), await response.text());
  await context.close();
});

test("theme script: stored mode against the system scheme", async () => {
  const cases = [
    // stored, system, expected
    [null, "light", "light"],
    [null, "dark", "dark"],
    ["dark", "light", "dark"],
    ["light", "dark", "light"],
    ["sepia", "dark", "light"],
    ["", "dark", "dark"],
  ];
  for (const [stored, scheme, expected] of cases) {
    const { context, page } = await open_page({ colorScheme: scheme, inlineOnly: true });
    if (stored !== null) {
      await page.evaluate((v) => localStorage.setItem("tarnel_theme_mode", v), stored);
      await page.reload();
    }
    assert.equal(await page.getAttribute("html", "data-theme"), expected, `${stored} / ${scheme}`);
    await context.close();
  }
  // Local storage that cannot be read leaves the decision to the system.
  for (const scheme of ["dark", "light"]) {
    const context = await browser.newContext({ colorScheme: scheme });
    await context.route(/\/assets\/.*\.js$/, (r) => r.fulfill({ body: "", contentType: "text/javascript" }));
    await context.addInitScript(() => {
      Object.defineProperty(window, "localStorage", {
        get() {
          throw new Error("storage disabled");
        },
      });
    });
    const page = await context.newPage();
    await page.goto(base + "/");
    assert.equal(await page.getAttribute("html", "data-theme"), scheme, `unreadable storage / ${scheme}`);
    await context.close();
  }
});

test("palette by theme and platform look", async () => {
  const linux = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)";
  const mac = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)";
  const cases = [
    // user agent, system scheme, data-os, body background, accent, control radius, first UI font
    [linux, "light", "win", "rgb(243, 243, 243)", "#0067c0", "4px", "Segoe UI Variable"],
    [linux, "dark", "win", "rgb(18, 18, 21)", "#7ba7f9", "4px", "Segoe UI Variable"],
    [mac, "light", "mac", "rgb(247, 248, 250)", "#1f5fd6", "6px", "-apple-system"],
    [mac, "dark", "mac", "rgb(18, 18, 21)", "#7ba7f9", "6px", "-apple-system"],
  ];
  for (const [userAgent, colorScheme, os, background, accent, radius, font] of cases) {
    const context = await browser.newContext({ colorScheme, userAgent });
    await context.addInitScript({ path: process.env.TR_SHIM });
    const page = await context.newPage();
    await page.goto(base + "/");
    await page.waitForSelector(`body[data-os="${os}"]`);
    const look = await page.evaluate(() => {
      const style = getComputedStyle(document.body);
      return [
        style.backgroundColor,
        style.getPropertyValue("--accent").trim(),
        style.getPropertyValue("--radius-control").trim(),
        style.getPropertyValue("--font-ui").trim().split(",")[0],
      ];
    });
    assert.deepEqual(look, [background, accent, radius, font], `${os} / ${colorScheme}`);
    await context.close();
  }
});

test("an inline script whose hash is not in the policy does not run", async () => {
  // The entry document with its theme script changed by one character, served
  // with the original header: the script must be blocked.
  const { context, page } = await open_page({ inlineOnly: true });
  const violations = [];
  await page.exposeFunction("reportViolation", (d) => violations.push(d));
  await page.route(base + "/", async (route) => {
    const original = await route.fetch();
    const body = (await original.text()).replace('var mode = "system";', 'var mode = "systen";');
    await route.fulfill({ response: original, body });
  });
  await page.reload();
  assert.equal(await page.getAttribute("html", "data-theme"), null);

  // A script added at run time is no better off.
  await page.unroute(base + "/");
  await page.reload();
  assert.equal(await page.getAttribute("html", "data-theme"), "light");
  const ran = await page.evaluate(() => {
    const s = document.createElement("script");
    s.textContent = "window.__probe = 1;";
    document.head.appendChild(s);
    return window.__probe === 1;
  });
  assert.equal(ran, false);
  await context.close();
});

test("bridge: round trip, refusals and reach", async () => {
  const { context, page } = await open_page();
  await page.waitForSelector("[data-tour=nav-tabs]");
  const rejection = (cmd, args = {}) =>
    page.evaluate(([c, a]) => window.__TR_SHELL__.invoke(c, a).then(() => "resolved", (e) => e), [cmd, args]);
  assert.equal(await rejection("plugin:window|set_title"), "Command plugin:window|set_title not allowed by ACL");
  assert.equal(
    await rejection("plugin:clipboard-manager|read_text"),
    "Command plugin:clipboard-manager|read_text not allowed by ACL",
  );
  assert.equal(await rejection("plugin:global-shortcut|register"), "Command plugin:global-shortcut|register not allowed by ACL");
  assert.equal(await rejection("cmd_no_such_command"), "Command cmd_no_such_command not found");
  assert.match(await rejection("cmd_write_clipboard_text", {}), /^invalid args `text` for command `cmd_write_clipboard_text`: /);

  // Nothing beyond the page's own origin is reachable. The other origin is
  // answered by the test (no network needed), so only the policy can stop the
  // request; without the header the same request goes through.
  await context.route("https://elsewhere.test/**", (route) => route.fulfill({ status: 200, body: "reached" }));
  const reach = () =>
    page.evaluate(() => fetch("https://elsewhere.test/x", { mode: "no-cors" }).then(() => true, () => false));
  assert.equal(await reach(), false);
  await page.route(base + "/", async (route) => {
    const original = await route.fetch();
    const headers = { ...original.headers() };
    delete headers["content-security-policy"];
    await route.fulfill({ response: original, headers });
  });
  await page.reload();
  assert.equal(await reach(), true);
  await context.close();
});

test("quick clipboard action: event, clipboard read, text shown as text", async () => {
  const { context, page } = await open_page();
  await page.waitForFunction(() => window.__TR_EVENTS_READY__ === true);
  await page.waitForSelector("[data-tour=nav-tabs]");
  const text = '<img src=x onerror="window.__owned=1">剪贴板 & text';
  await post("/__test/clipboard", text);
  await post("/__test/quick?action=restore");
  await page.waitForSelector('[data-testid=quick-sheet][data-mode="restore"]');
  await page.waitForFunction((t) => document.querySelector("[data-testid=quick-input]").value === t, text);
  assert.equal(await page.locator("[data-testid=quick-sheet] img").count(), 0);
  assert.equal(await page.evaluate(() => window.__owned), undefined);

  // Any other payload opens the redaction mode; the input keeps its text.
  await post("/__test/clipboard", "newer");
  await post("/__test/emit?event=quick-clipboard-action", '"bogus"');
  await page.waitForSelector('[data-testid=quick-sheet][data-mode="redact"]');
  assert.equal(await page.inputValue("[data-testid=quick-input]"), text);
  await page.keyboard.press("Escape");
  await page.waitForSelector("[data-testid=quick-sheet]", { state: "detached" });
  await context.close();
});

test("drag and drop events and the document picker", async () => {
  const { context, page } = await open_page();
  await page.waitForFunction(() => window.__TR_EVENTS_READY__ === true);
  await page.waitForSelector(".queue-item");
  const zone = page.locator(".drop-zone").first();
  await post("/__test/emit?event=tr://drag-over", JSON.stringify({ paths: [] }));
  await page.waitForSelector(".drop-zone.dragging");
  // The icon is drawn (an upload arrow), not the caps-lock sign.
  assert.equal(await zone.textContent(), "松开即可导入至待脱敏队列");
  assert.equal(await zone.locator("svg.drop-zone-icon").count(), 1);
  await post("/__test/emit?event=tr://drag-leave", "{}");
  await page.waitForSelector(".drop-zone:not(.dragging)");

  // A dropped file goes through the real loader into the queue; a file that
  // cannot be read is reported with the loader's text.
  const good = path.join(home, "<b>拖入.txt");
  fs.writeFileSync(good, "拖入文本");
  await post("/__test/emit?event=tr://drag-drop", JSON.stringify({ paths: [good] }));
  await page.waitForSelector('.queue-item-name[title="<b>拖入.txt"]');
  assert.equal(await page.locator(".queue-item-name b").count(), 0);
  await page.waitForSelector(".toast:has-text('已导入 1 份文档')");

  // A cancelled dialog loads nothing and invokes no command.
  const before = await (await fetch(base + "/__test/calls")).json();
  await page.click("text=添加文档");
  const calls_since = async () => (await (await fetch(base + "/__test/calls")).json()).slice(before.length);
  for (const end = Date.now() + WAIT_MS; Date.now() < end && !(await calls_since()).includes("plugin:dialog|open"); ) {
    await page.waitForTimeout(50);
  }
  // A while longer, for any call the cancelled dialog would wrongly make.
  await page.waitForTimeout(300);
  const afterCancel = await calls_since();
  assert.deepEqual(afterCancel.filter((c) => !c.startsWith("cmd_redact") && c !== "cmd_get_security_status"), [
    "plugin:dialog|open",
  ]);

  // A chosen file goes to the real loader; its refusal is shown as its text.
  await post("/__test/dialog", JSON.stringify([path.join(home, "missing.xyz")]));
  await page.click("text=添加文档");
  await page.waitForSelector(".toast:has-text('暂不支持的文件格式: .xyz')");
  const afterPick = (await (await fetch(base + "/__test/calls")).json()).slice(before.length);
  assert.deepEqual(afterPick.filter((c) => c.startsWith("plugin:dialog") || c === "cmd_load_files"), [
    "plugin:dialog|open",
    "plugin:dialog|open",
    "cmd_load_files",
  ]);
  await context.close();
});

test("outside the shell the page runs as the browser preview", async () => {
  const { context, page } = await open_page({ shell: false });
  await page.waitForSelector("[data-tour=nav-tabs]");
  // The built-in defaults: the sample documents fill the queue on a first run.
  assert.equal(await page.locator(".queue-item").count(), 4);
  // Only the preview installs the update hook and keeps its stores in local storage.
  assert.equal(await page.evaluate(() => typeof window.__TARNEL_UPDATER_MOCK__), "object");
  await context.close();
  const shell = await open_page();
  await shell.page.waitForSelector("[data-testid=preview-surface] .tok");
  assert.equal(await shell.page.evaluate(() => typeof window.__TARNEL_UPDATER_MOCK__), "undefined");
  assert.deepEqual(
    await shell.page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith("tarnel_redaction_"))),
    [],
  );
  await shell.context.close();
});

test("the built-in samples exercise every category but term and address in the real engine", async () => {
  // The page's defaults module, bundled on the fly from its TypeScript source.
  const esbuild = (await import(pathToFileURL(path.join(uiDir, "node_modules", "esbuild", "lib", "main.js")).href))
    .default;
  const built = await esbuild.build({
    entryPoints: [path.join(uiDir, "src", "vocabulary", "defaults.ts")],
    bundle: true,
    format: "esm",
    write: false,
    logLevel: "warning",
  });
  const defaults = await import("data:text/javascript;base64," + Buffer.from(built.outputFiles[0].text).toString("base64"));
  const req = {
    docs: defaults.SAMPLE_DOCUMENTS.map((d) => ({ id: d.id, name: d.name, content: d.content })),
    whitelist: defaults.DEFAULT_WHITELIST,
    dictRaw: defaults.DEFAULT_WORD_LIST,
    autoDictTerms: [],
    rules: defaults.DEFAULT_RULES,
    offlineModelEnabled: true,
    enabledModelIds: ["corvane"],
    computePreference: "auto",
  };
  const r = await (await post("/__bridge/invoke?cmd=cmd_redact_batch", JSON.stringify({ req }))).json();
  assert.equal(r.ok, true, String(r.error));
  const found = new Set(r.value.results.flatMap((d) => d.mappings.map((m) => m.category)));
  const all = ["org", "person", "project", "term", "phone", "id_card", "bank_card", "credit_code", "email", "address",
    "amount", "doc_no", "secret", "ip", "domain"];
  assert.deepEqual([...found].sort(), all.filter((c) => c !== "term" && c !== "address").sort());
  // Each company of the word list appears in the samples.
  const texts = defaults.SAMPLE_DOCUMENTS.map((d) => d.content).join("\n");
  for (const line of defaults.DEFAULT_WORD_LIST.split("\n")) {
    const primary = line.split("|")[0].split("=>")[0].trim();
    assert.ok(texts.includes(primary), primary);
  }
});
