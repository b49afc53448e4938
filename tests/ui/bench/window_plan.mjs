// Writes what the program's self-test needs to measure one generated document
// in the real window (`scripts/test-ui.sh [BUILD_DIR] bench-window`): the
// document, and beside it a plan (JSON) with its path and name, the number of
// keystrokes and the page scripts the browser measurement runs, so that both
// measure the same text with the same probes. With TR_BENCH_TRACE set, the
// page's channel answers are traced too (channel_trace); with TR_BENCH_SHOTS=1
// the program also saves pictures of the document at the minimum size, with
// its answer pending and answered, in both themes. Prints the plan's path.
//   node window_plan.mjs KIND:LINES DIR
import fs from "node:fs";
import path from "node:path";
import {
  PREVIEW_READY,
  PREVIEW_STARTS,
  bench_keys,
  channel_trace,
  generated_document,
  painted_after_key,
  stall_probe,
} from "./large_document_kit.mjs";

const [spec, dir] = process.argv.slice(2);
const [kind, n] = spec.split(":");
const lines = Number(n);
const { name, text } = generated_document(kind, lines);
const file = path.join(dir, name);
fs.writeFileSync(file, text);
const plan = path.join(dir, "plan.json");
fs.writeFileSync(
  plan,
  JSON.stringify({
    file,
    name,
    kind,
    lines,
    bytes: Buffer.byteLength(text),
    keys: bench_keys(),
    probe: `(${stall_probe})();` + (process.env.TR_BENCH_TRACE ? `(${channel_trace})();` : ""),
    report: process.env.TR_BENCH_TRACE ? "return window.__traceReport();" : "",
    shots: process.env.TR_BENCH_SHOTS === "1",
    painted: String(painted_after_key),
    ready: PREVIEW_READY,
    starts: PREVIEW_STARTS,
  }),
);
console.log(plan);
