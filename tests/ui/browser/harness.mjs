// Shared setup of the browser tests: a tr-devserver with its own temporary
// home (the real dispatcher over a fake platform), Debian's chromium through
// playwright-core, and small helpers to drive the page as a user would.
//
// Environment: TR_DEVSERVER (the built tr-devserver), TR_UI_DIR (ui/ with its
// node_modules), TR_SHIM (tools/devserver/http_shim.js), and optionally
// TR_UI_WAIT_MS: how long any page wait may take (30 s unless given; the
// sanitizer build gives more, since its backend answers several times slower).
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";
import zlib from "node:zlib";

const uiDir = process.env.TR_UI_DIR;
const { chromium } = await import(pathToFileURL(path.join(uiDir, "node_modules", "playwright-core", "index.mjs")).href);

const CHROMIUM_FLAGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
];

export const WAIT_MS = Number(process.env.TR_UI_WAIT_MS) || 30000;

// Runs in every page before its own scripts: each toast message, as it
// appears, goes into window.__toasts, so that a toast that came and went
// while the test was not looking (a page starved on a loaded machine) is
// still found by expect_toast.
function record_toasts() {
  window.__toasts = [];
  const seen = new WeakMap();
  new MutationObserver(() => {
    for (const el of document.querySelectorAll(".toast .toast-message")) {
      const text = el.textContent ?? "";
      if (seen.get(el) !== text) {
        seen.set(el, text);
        window.__toasts.push(text);
      }
    }
  }).observe(document, { childList: true, subtree: true, characterData: true });
}

// Debian's chromium, headless; every context, also those the tests open
// themselves, waits WAIT_MS and records its toasts.
export async function launch_browser() {
  const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_FLAGS, headless: true });
  const newContext = browser.newContext.bind(browser);
  browser.newContext = async (options) => {
    const context = await newContext(options);
    context.setDefaultTimeout(WAIT_MS);
    await context.addInitScript(record_toasts);
    return context;
  };
  return browser;
}

export class Harness {
  // `env`: variables added to the test server's environment (its update service).
  async start({ env = {} } = {}) {
    this.home = fs.mkdtempSync(path.join(os.tmpdir(), "tr-ui-home-"));
    this.env = env;
    await this.spawn_server();
    this.browser = await launch_browser();
  }

  // A test server over this harness's home; `exited` resolves to its exit code.
  async spawn_server() {
    const server = spawn(process.env.TR_DEVSERVER, ["--port", "0"], {
      env: { ...process.env, ...this.env, HOME: this.home },
      stdio: ["ignore", "pipe", "inherit"],
    });
    this.server = server;
    this.exited = new Promise((resolve) => server.on("exit", (code, signal) => resolve(code ?? signal)));
    this.base = await new Promise((resolve, reject) => {
      let out = "";
      server.stdout.on("data", (d) => {
        out += d;
        const m = /listening (http:\/\/127\.0\.0\.1:\d+)/.exec(out);
        if (m) resolve(m[1]);
      });
      server.on("exit", (code) => reject(new Error(`devserver exited with ${code}`)));
    });
  }

  // Stops the test server and starts a new one on the same data folder (a
  // new address: pages opened before keep talking to the old one).
  async restart() {
    const old = this.server;
    const gone = new Promise((resolve) => old.once("exit", resolve));
    old.kill();
    await gone;
    await this.spawn_server();
  }

  async stop() {
    await this.browser?.close();
    this.server?.kill();
    if (this.home) fs.rmSync(this.home, { recursive: true, force: true });
  }

  post(route, body = "") {
    return fetch(this.base + route, { method: "POST", body });
  }

  // Invokes a command the way the page does; resolves to {ok, value|error}.
  async invoke(cmd, args = {}) {
    return (await this.post(`/__bridge/invoke?cmd=${encodeURIComponent(cmd)}`, JSON.stringify(args))).json();
  }

  async calls() {
    return (await fetch(this.base + "/__test/calls")).json();
  }

  // Stores settings as a user who accepted the disclaimer would have them.
  async save_settings(patch = {}) {
    const current = (await this.invoke("cmd_get_settings")).value;
    const r = await this.invoke("cmd_save_settings", { settings: { ...current, ...patch } });
    if (!r.ok) throw new Error(String(r.error));
  }

  // A user past the disclaimer whose exports go to `exportDir` below the
  // test's home and open no file manager, with no update check from the
  // page's start-up; `extra` adds to or overrides that.
  async settle_user(exportDir, extra = {}) {
    await this.save_settings({
      acceptedDisclaimerVersion: 1,
      autoOpenFolder: false,
      customExportDir: exportDir,
      autoCheckUpdates: false,
      ...extra,
    });
  }

  // A page whose preview shows its first tokens.
  async open_ready(options) {
    const opened = await this.open(options);
    await opened.page.waitForSelector("[data-testid=preview-surface] .tok");
    return opened;
  }

  // `setup(page)` runs before the page loads (routes its first requests).
  async open({ shell = true, colorScheme = "light", viewport = { width: 1280, height: 800 }, setup } = {}) {
    const context = await this.browser.newContext({ colorScheme, viewport });
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: this.base });
    if (shell) await context.addInitScript({ path: process.env.TR_SHIM });
    const page = await context.newPage();
    if (setup) await setup(page);
    const response = await page.goto(this.base + "/");
    return { context, page, response };
  }

  write_file(name, content) {
    const p = path.join(this.home, name);
    fs.writeFileSync(p, content);
    return p;
  }
}

// Waits for a toast that reads `text` (a string it contains, or a pattern):
// the one shown now, or one shown since the last toast this found. A toast
// found is used up, so the next call waits for a toast of its own.
export async function expect_toast(page, text) {
  const want = typeof text === "string" ? { str: text } : { src: text.source, flags: text.flags };
  try {
    await page.waitForFunction((w) => {
      const plain = (t) => t.replace(/[\u2066-\u2069]/g, "").replace(/\s+/g, " ").trim().toLowerCase();
      const matches = (t) => (w.str !== undefined ? plain(t).includes(plain(w.str)) : new RegExp(w.src, w.flags).test(t));
      const log = window.__toasts;
      // Where toasts are recorded, only one that came since the last match
      // counts: a toast still on screen from an earlier action is no answer
      // to this one (the same text twice in a row).
      if (log) {
        for (let i = window.__toastsUsed ?? 0; i < log.length; ++i) {
          if (matches(log[i])) {
            window.__toastsUsed = i + 1;
            return true;
          }
        }
        return false;
      }
      const shown = document.querySelector(".toast .toast-message");
      return shown !== null && matches(shown.textContent ?? "");
    }, want);
  } catch (e) {
    const shown = await page.evaluate(() => window.__toasts ?? []).catch(() => []);
    e.message += `\ntoasts shown: ${JSON.stringify(shown)}`;
    throw e;
  }
}

// The reply to a request the page sent for its answer in parts (redaction,
// restore): the head line, then the parts, joined here as the page joins them.
export function joined_reply(text) {
  const [headLine, ...parts] = text.split("\n");
  const head = JSON.parse(headLine);
  if (!head.ok || parts.length === 0) return head;
  const value = JSON.parse(parts[0]);
  for (const line of parts.slice(1)) {
    const [path, items] = JSON.parse(line);
    let at = value;
    for (const step of path.slice(0, -1)) at = at[step];
    if (typeof items === "string") at[path.at(-1)] += items;
    else (path.length ? at[path.at(-1)] : at).push(...items);
  }
  return { ok: true, value };
}

// `joined_reply`'s result sent back as a reply of one part.
export function reply_in_one_part(body) {
  return body.ok ? `{"ok":true,"parts":1,"answer":0}\n${JSON.stringify(body.value)}` : JSON.stringify(body);
}

// Gives every model finding of the page's redactions the confidence
// `confidence(segment)` (the built-in model gives none).
export function set_model_confidence(page, confidence) {
  return page.route("**/__bridge/invoke?cmd=cmd_redact_batch", async (route) => {
    const response = await route.fetch();
    const body = joined_reply(await response.text());
    for (const r of body.value?.results ?? []) {
      for (const seg of r.segments) if (seg.kind === "token" && seg.source === "model") seg.confidence = confidence(seg);
    }
    await route.fulfill({ response, body: reply_in_one_part(body) });
  });
}

// Token texts shown in the redaction preview.
export function preview_tokens(page) {
  return page.locator("[data-testid=preview-surface] .tok").allTextContents();
}

// Selects the first occurrence of `text` inside the preview's plain text and
// releases the mouse there, as a user marking a missed term.
export async function select_in_preview(page, text) {
  await page.evaluate((needle) => {
    const surface = document.querySelector("[data-testid=preview-surface]");
    const walker = document.createTreeWalker(surface, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const i = n.data.indexOf(needle);
      if (i < 0 || n.parentElement.closest(".tok")) continue;
      const range = document.createRange();
      range.setStart(n, i);
      range.setEnd(n, i + needle.length);
      const sel = document.getSelection();
      sel.removeAllRanges();
      sel.addRange(range);
      surface.dispatchEvent(new MouseEvent("mouseup", { bubbles: true }));
      return;
    }
    throw new Error("text not in the preview: " + needle);
  }, text);
}

// Every file below `dir`, or none when it is not there.
export const walk = (dir) =>
  fs.existsSync(dir)
    ? fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => (e.isDirectory() ? walk(path.join(dir, e.name)) : [path.join(dir, e.name)]))
    : [];

export const screenshotDir = () => {
  const dir = path.join(process.env.TR_UI_OUT ?? os.tmpdir(), "screens");
  fs.mkdirSync(dir, { recursive: true });
  return dir;
};

// A stored (uncompressed) zip of `entries` {name: text}: enough for the small
// Office documents the tests load.
export function zip_store(entries) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const [name, text] of Object.entries(entries)) {
    const nameBuf = Buffer.from(name, "utf8");
    const data = Buffer.from(text, "utf8");
    const crc = zlib.crc32(data);
    const head = Buffer.alloc(30);
    head.writeUInt32LE(0x04034b50, 0);
    head.writeUInt16LE(20, 4);
    head.writeUInt16LE(0x0800, 6);
    head.writeUInt32LE(crc, 14);
    head.writeUInt32LE(data.length, 18);
    head.writeUInt32LE(data.length, 22);
    head.writeUInt16LE(nameBuf.length, 26);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    central.writeUInt16LE(20, 6);
    central.writeUInt16LE(0x0800, 8);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(data.length, 20);
    central.writeUInt32LE(data.length, 24);
    central.writeUInt16LE(nameBuf.length, 28);
    central.writeUInt32LE(offset, 42);
    locals.push(head, nameBuf, data);
    centrals.push(central, nameBuf);
    offset += head.length + nameBuf.length + data.length;
  }
  const dir = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(Object.keys(entries).length, 8);
  end.writeUInt16LE(Object.keys(entries).length, 10);
  end.writeUInt32LE(dir.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, dir, end]);
}

// A one-paragraph Word document whose core properties name `creator`.
export function docx_bytes(paragraph, creator) {
  const w = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
  return zip_store({
    "[Content_Types].xml":
      '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">' +
      '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>' +
      '<Default Extension="xml" ContentType="application/xml"/>' +
      '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>' +
      '<Override PartName="/docProps/core.xml" ContentType="application/vnd.openxmlformats-package.core-properties+xml"/></Types>',
    "_rels/.rels":
      '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' +
      '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>' +
      '<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties" Target="docProps/core.xml"/></Relationships>',
    "word/document.xml": `<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="${w}"><w:body><w:p><w:r><w:t>${paragraph}</w:t></w:r></w:p></w:body></w:document>`,
    "docProps/core.xml":
      '<?xml version="1.0" encoding="UTF-8"?><cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" ' +
      `xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:creator>${creator}</dc:creator><cp:lastModifiedBy>${creator}</cp:lastModifiedBy></cp:coreProperties>`,
  });
}

// Run in the page: every visible text inside `scope` with its contrast ratio
// against the colours drawn behind it, and the least ratio its size asks
// for; disabled controls and dimmed tokens are left out (they are inactive on
// purpose). The placeholders of its empty fields need 4.5:1.
export function contrast_failures(scope) {
  const parse = (c) => {
    const m = c.match(/rgba?\(([^)]+)\)/);
    if (!m) return [0, 0, 0, 0];
    const p = m[1].split(/[,\s/]+/).filter(Boolean).map(Number);
    return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1];
  };
  const over = (top, under) => {
    const a = top[3];
    return [0, 1, 2].map((i) => top[i] * a + under[i] * (1 - a)).concat(1);
  };
  const lum = (c) => {
    const [r, g, b] = c.slice(0, 3).map((v) => {
      v /= 255;
      return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const background = (el) => {
    const layers = [];
    for (let e = el; e; e = e.parentElement) {
      const bg = parse(getComputedStyle(e).backgroundColor);
      if (bg[3] > 0) layers.push(bg);
      if (bg[3] >= 1) break;
    }
    let colour = parse(getComputedStyle(document.body).backgroundColor);
    if (colour[3] < 1) colour = [255, 255, 255, 1];
    for (let i = layers.length - 1; i >= 0; --i) colour = over(layers[i], colour);
    return colour;
  };
  const out = [];
  const root = document.querySelector(scope);
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let t = walker.nextNode(); t; t = walker.nextNode()) {
    if (t.data.trim() === "") continue;
    const el = t.parentElement;
    if (el.closest("button:disabled, [aria-disabled=true], input:disabled, .tok.dimmed, [aria-hidden=true], textarea, option, select")) continue;
    const s = getComputedStyle(el);
    if (s.visibility !== "visible") continue;
    const range = document.createRange();
    range.selectNodeContents(t);
    const box = range.getBoundingClientRect();
    if (box.width < 1 || box.height < 1 || box.bottom < 0 || box.top > innerHeight || box.right < 0 || box.left > innerWidth) continue;
    let alpha = 1;
    for (let e = el; e; e = e.parentElement) alpha *= Number(getComputedStyle(e).opacity);
    const fg = parse(s.color);
    fg[3] *= alpha;
    const bg = background(el);
    const [l1, l2] = [lum(over(fg, bg)), lum(bg)].sort((a, b) => b - a);
    const ratio = (l1 + 0.05) / (l2 + 0.05);
    const size = parseFloat(s.fontSize);
    const large = size >= 18 || (size >= 14 && Number(s.fontWeight) >= 700);
    const need = large ? 3 : 4.5;
    if (ratio < need - 0.005) out.push(`${t.data.trim().slice(0, 24)} [${el.className || el.tagName}] ${ratio.toFixed(2)} < ${need}`);
  }
  // The placeholders of the empty fields, against the fields' grounds.
  for (const f of root.querySelectorAll("input[placeholder], textarea[placeholder]")) {
    if (f.value !== "" || f.disabled || f.getClientRects().length === 0) continue;
    const bg = background(f);
    const [l1, l2] = [lum(over(parse(getComputedStyle(f, "::placeholder").color), bg)), lum(bg)].sort((a, b) => b - a);
    const ratio = (l1 + 0.05) / (l2 + 0.05);
    if (ratio < 4.5 - 0.005) out.push(`placeholder ${f.placeholder.slice(0, 24)} ${ratio.toFixed(2)} < 4.5`);
  }
  return out;
}
