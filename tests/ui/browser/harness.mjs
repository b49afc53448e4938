// Shared setup of the browser tests: a tr-devserver with its own temporary
// home (the real dispatcher over a fake platform), Debian's chromium through
// playwright-core, and small helpers to drive the page as a user would.
//
// Environment: TR_DEVSERVER (the built tr-devserver), TR_UI_DIR (ui/ with its
// node_modules), TR_SHIM (tools/devserver/http_shim.js).
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";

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

export class Harness {
  async start() {
    this.home = fs.mkdtempSync(path.join(os.tmpdir(), "tr-ui-home-"));
    this.server = spawn(process.env.TR_DEVSERVER, ["--port", "0"], {
      env: { ...process.env, HOME: this.home },
      stdio: ["ignore", "pipe", "inherit"],
    });
    this.base = await new Promise((resolve, reject) => {
      let out = "";
      this.server.stdout.on("data", (d) => {
        out += d;
        const m = /listening (http:\/\/127\.0\.0\.1:\d+)/.exec(out);
        if (m) resolve(m[1]);
      });
      this.server.on("exit", (code) => reject(new Error(`devserver exited with ${code}`)));
    });
    this.browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_FLAGS, headless: true });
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

  async open({ shell = true, colorScheme = "light", viewport = { width: 1280, height: 800 } } = {}) {
    const context = await this.browser.newContext({ colorScheme, viewport });
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: this.base });
    if (shell) await context.addInitScript({ path: process.env.TR_SHIM });
    const page = await context.newPage();
    const response = await page.goto(this.base + "/");
    return { context, page, response };
  }

  write_file(name, content) {
    const p = path.join(this.home, name);
    fs.writeFileSync(p, content);
    return p;
  }
}

// The page's toast text, once it reads `text` (a string or a pattern).
export async function expect_toast(page, text) {
  const toast = page.locator(".toast .toast-message");
  if (typeof text === "string") await toast.filter({ hasText: text }).first().waitFor();
  else await page.waitForFunction((src) => new RegExp(src).test(document.querySelector(".toast .toast-message")?.textContent ?? ""), text.source);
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

export const screenshotDir = () => {
  const dir = path.join(process.env.TR_UI_OUT ?? os.tmpdir(), "screens");
  fs.mkdirSync(dir, { recursive: true });
  return dir;
};
