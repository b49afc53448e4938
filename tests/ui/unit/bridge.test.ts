// The bridge against a recording stand-in of the shell's page object.
import assert from "node:assert/strict";
import { test } from "node:test";
import * as bridge from "../../../ui/src/bridge/bridge";

type Call = { cmd: string; args: Record<string, unknown> };

function install_shell(answers: Record<string, unknown> = {}) {
  const calls: Call[] = [];
  const handlers = new Map<string, (p: unknown) => void>();
  const released: string[] = [];
  (globalThis as any).window = {
    __TR_SHELL__: {
      invoke: async (cmd: string, args: Record<string, unknown>) => {
        calls.push({ cmd, args });
        const a = answers[cmd];
        if (a instanceof Error) throw a.message; // the shell rejects with plain strings
        return typeof a === "function" ? a(args) : a ?? null;
      },
      listen: async (event: string, h: (p: unknown) => void) => {
        handlers.set(event, h);
        return async () => {
          released.push(event);
        };
      },
    },
  };
  return { calls, handlers, released };
}

function remove_shell() {
  delete (globalThis as any).window;
}

test("in_app_shell is checked at every call", () => {
  remove_shell();
  assert.equal(bridge.in_app_shell(), false);
  install_shell();
  assert.equal(bridge.in_app_shell(), true);
  remove_shell();
  assert.equal(bridge.in_app_shell(), false);
});

test("rejections reach the caller as the backend's plain text", async () => {
  install_shell({ cmd_read_clipboard_text: new Error("读取系统剪贴板失败: empty") });
  await assert.rejects(bridge.read_clipboard_text(), (e) => e === "读取系统剪贴板失败: empty");
});

test("quick action payloads", async () => {
  const shell = install_shell();
  const seen: string[] = [];
  const release = await bridge.subscribe_quick_action((a) => seen.push(a));
  const deliver = shell.handlers.get("quick-clipboard-action")!;
  for (const p of ["restore", "redact", "Restore", undefined, null, 1]) deliver(p);
  assert.deepEqual(seen, ["restore", "redact", "redact", "redact", "redact", "redact"]);
  release();
  await new Promise((r) => setTimeout(r, 0));
  assert.deepEqual(shell.released, ["quick-clipboard-action"]);
});

test("drag and drop events", async () => {
  const shell = install_shell();
  const seen: bridge.DropEvent[] = [];
  const release = await bridge.subscribe_drag_drop((e) => seen.push(e));
  shell.handlers.get(bridge.DRAG_EVENTS.enter)!({ paths: ["/a.docx"], position: { x: 1, y: 2 } });
  shell.handlers.get(bridge.DRAG_EVENTS.over)!({ position: { x: 1, y: 2 } });
  shell.handlers.get(bridge.DRAG_EVENTS.drop)!({ paths: ["/a.docx", "/b.txt"] });
  shell.handlers.get(bridge.DRAG_EVENTS.leave)!({ paths: ["/ignored"] });
  assert.deepEqual(seen, [
    { type: "over", paths: ["/a.docx"] },
    { type: "over", paths: [] },
    { type: "drop", paths: ["/a.docx", "/b.txt"] },
    { type: "leave", paths: [] },
  ]);
  release();
  await new Promise((r) => setTimeout(r, 0));
  assert.equal(shell.released.length, 4);
});

test("hold_subscription releases a subscription that arrives late", async () => {
  let released = 0;
  let resolve!: (r: () => void) => void;
  const stop = bridge.hold_subscription(new Promise((r) => (resolve = r)));
  stop();
  resolve(() => released++);
  await new Promise((r) => setTimeout(r, 0));
  assert.equal(released, 1);
});

test("dialogs: cancelled pickers invoke nothing further", async () => {
  const cases: Array<[unknown, string[], number]> = [
    [null, ["plugin:dialog|open"], 0],
    [["/x.docx"], ["plugin:dialog|open", "cmd_load_files"], 1],
    ["/y.txt", ["plugin:dialog|open", "cmd_load_files"], 1],
  ];
  for (const [picked, cmds, n] of cases) {
    const shell = install_shell({
      "plugin:dialog|open": picked,
      cmd_load_files: (args: { paths: string[] }) => args.paths.map((p) => ({ Ok: { name: p, ext: "txt", content: "" } })),
    });
    const out = await bridge.pick_documents();
    assert.deepEqual(shell.calls.map((c) => c.cmd), cmds);
    assert.equal(out.length, n);
    const options = (shell.calls[0].args as any).options;
    assert.equal(options.multiple, true);
    assert.deepEqual(options.filters, [{ name: "办公文档", extensions: ["docx", "xlsx", "csv", "pdf", "md", "markdown", "txt"] }]);
  }
  // A list answer counts as cancelled in single mode.
  const shell = install_shell({ "plugin:dialog|open": ["/a.qmap"] });
  assert.equal(await bridge.import_qmap("pw"), null);
  assert.deepEqual(shell.calls.map((c) => c.cmd), ["plugin:dialog|open"]);
});

test("load outcomes, metadata filter and blank pack names", async () => {
  let shell = install_shell({ cmd_load_files: [{ Ok: { name: "a", ext: "txt", content: "x" } }, { Err: "暂不支持的文件格式: .exe" }] });
  assert.deepEqual(await bridge.load_files(["/a", "/b.exe"]), [
    { ok: { name: "a", ext: "txt", content: "x" }, err: null },
    { ok: null, err: "暂不支持的文件格式: .exe" },
  ]);
  assert.deepEqual(await bridge.load_files([]), []);
  assert.equal(shell.calls.length, 1);

  shell = install_shell({ cmd_inspect_documents_metadata: [] });
  await bridge.inspect_documents_metadata([{ ext: "txt", sourcePath: "/a.txt" }, { ext: "docx" }, { ext: "docx", sourcePath: "" }]);
  assert.equal(shell.calls.length, 0);
  await bridge.inspect_documents_metadata([{ ext: "xlsx", sourcePath: "/b.xlsx" }, { ext: "md", sourcePath: "/c.md" }]);
  assert.deepEqual(shell.calls[0].args, { paths: ["/b.xlsx"] });

  shell = install_shell();
  await assert.rejects(bridge.create_profile("   "), (e) => e === "词库包名称不能为空");
  await assert.rejects(bridge.rename_profile("p", " "), (e) => e === "词库包名称不能为空");
  assert.equal(shell.calls.length, 0);
  await bridge.create_profile("  新包 ");
  assert.deepEqual(shell.calls[0], { cmd: "cmd_create_profile", args: { name: "新包", dictRaw: null, whitelist: null } });

  remove_shell();
  await assert.rejects(bridge.create_profile(""), (e) => e instanceof Error && e.message === "词库包名称不能为空");
  assert.equal(await bridge.exit_app(), false);
  assert.deepEqual(await bridge.pick_documents(), []);
});
