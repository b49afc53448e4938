// What the user is told after documents were picked or dropped: how many came
// in, and every file that failed with its own reason.
import type { LoadOutcome } from "../bridge/bridge";
import { isolate } from "./bidi";

// A failed outcome's text, led by the file's name when it is known.
export function outcome_error(o: LoadOutcome): string {
  const err = o.err ?? "";
  return o.name ? `${isolate(o.name)}：${err}` : err;
}

const LISTED_FAILURES = 5;

// One message for one load: "已导入 8 份文档，2 份失败：" and a line per
// failure (the first five, then how many more), then the warnings' lines.
// `done` names what came in ("已导入 8 份文档"); null when nothing did.
export function load_report(done: string | null, errors: ReadonlyArray<string>, warnings: ReadonlyArray<string> = []): string | null {
  const lines: string[] = [];
  if (errors.length > 0) {
    lines.push(done === null ? `${errors.length} 份文档导入失败：` : `${done}，${errors.length} 份失败：`);
    lines.push(...errors.slice(0, LISTED_FAILURES));
    if (errors.length > LISTED_FAILURES) lines.push(`……另有 ${errors.length - LISTED_FAILURES} 份失败`);
  } else if (done !== null) {
    lines.push(done);
  }
  lines.push(...warnings);
  return lines.length > 0 ? lines.join("\n") : null;
}

// A report with failures or warnings stays long enough to be read.
export function load_report_duration(errors: ReadonlyArray<string>, warnings: ReadonlyArray<string> = []): number | undefined {
  const lines = Math.min(errors.length, LISTED_FAILURES) + warnings.length;
  return lines > 0 ? Math.min(15000, 5000 + 2000 * lines) : undefined;
}
