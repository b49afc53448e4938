// Measures, in the browser against the real backend, the time from a
// keystroke in the source editor to the updated redaction preview on screen
// for a document of about 100 KB. A measurement that prints figures, not a
// test: run it with `scripts/test-ui.sh [BUILD_DIR] bench`.
import { Harness } from "../browser/harness.mjs";

const TARGET_BYTES = 100 * 1024;
const SINGLE_KEYS = 40;
const BURST_KEYS = 30;
const BURST_GAP_MS = 40;

const h = new Harness();
await h.start();
try {
  await h.save_settings({ acceptedDisclaimerVersion: 1, autoCheckUpdates: false });
  const { page } = await h.open({ viewport: { width: 1440, height: 900 } });
  await page.waitForSelector("[data-testid=preview-surface] .tok");

  // A document of ~100 KB of UTF-8 built from the sample texts.
  const text = await page.evaluate((target) => {
    const area = document.querySelector("textarea.editor-text");
    const unit = area.value + "\n\n";
    let out = "";
    while (new TextEncoder().encode(out).length < target) out += unit;
    return out;
  }, TARGET_BYTES);
  await page.click("text=+ 空白");
  await page.locator("textarea.editor-text").fill(text, { timeout: 120000 });
  // The whole text answered: a preview of thousands of lines with its marks.
  await page.waitForFunction(
    () => {
      const s = document.querySelector("[data-testid=preview-surface]");
      return s.scrollHeight > 20000 && !!s.querySelector(".tok");
    },
    null,
    { timeout: 120000 },
  );
  const lines = text.split("\n").length;
  await page.locator("textarea.editor-text").press("Control+End");
  // The preview draws the lines near its view: it shows the end, where the keys go.
  await page.locator("[data-testid=preview-surface]").evaluate((s) => (s.scrollTop = s.scrollHeight));

  // In the page: resolves with the time from the keydown to the first frame
  // painted after the preview ends with `suffix`.
  await page.evaluate(() => {
    window.__keyAt = 0;
    window.addEventListener("keydown", () => (window.__keyAt = performance.now()), true);
    window.__waitPreview = (suffix) =>
      new Promise((resolve) => {
        const surface = document.querySelector("[data-testid=preview-surface]");
        const check = () => {
          if (surface.textContent.endsWith(suffix)) {
            requestAnimationFrame(() => resolve(performance.now() - window.__keyAt));
          } else requestAnimationFrame(check);
        };
        check();
      });
  });

  const singles = [];
  let suffix = "";
  for (let i = 0; i < SINGLE_KEYS; i++) {
    const ch = "abcdefghij"[i % 10];
    suffix += ch;
    await page.keyboard.press(ch);
    singles.push(await page.evaluate((s) => window.__waitPreview(s), suffix));
  }

  // A burst of typing: keys every BURST_GAP_MS; time from the last key to its preview.
  let burst = "";
  for (let i = 0; i < BURST_KEYS; i++) {
    const ch = "klmnopqrst"[i % 10];
    burst += ch;
    await page.keyboard.press(ch);
    if (i < BURST_KEYS - 1) await page.waitForTimeout(BURST_GAP_MS);
  }
  const burstLast = await page.evaluate((s) => window.__waitPreview(s), suffix + burst);
  const redactCalls = (await h.calls()).filter((c) => c === "cmd_redact_batch").length;

  singles.sort((a, b) => a - b);
  const q = (p) => singles[Math.min(singles.length - 1, Math.floor(p * singles.length))];
  const bytes = new TextEncoder().encode(text).length;
  console.log(`document: ${bytes} bytes, ${text.length} UTF-16 units, ${lines} lines`);
  console.log(
    `single keystroke -> painted preview (${SINGLE_KEYS} keys): median ${q(0.5).toFixed(1)} ms, ` +
      `p90 ${q(0.9).toFixed(1)} ms, max ${singles[singles.length - 1].toFixed(1)} ms`,
  );
  console.log(
    `burst of ${BURST_KEYS} keys every ${BURST_GAP_MS} ms: last key -> painted preview ${burstLast.toFixed(1)} ms; ` +
      `cmd_redact_batch calls in the whole run: ${redactCalls}`,
  );
} finally {
  await h.stop();
}
