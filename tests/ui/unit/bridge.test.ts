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

// Takes a request's session table as the backend does: one that names a base
// gets the entries of that table, held since the request before, and its own.
function table_keeper() {
  let name = "";
  let entries: unknown[] = [];
  let refused = 0;
  const take = (req: any) => {
    if (req.sessionTableBase !== undefined) {
      if (req.sessionTableBase !== name) {
        refused++;
        throw bridge.SESSION_TABLE_NOT_HELD;
      }
      entries = [...entries, ...req.sessionMappings];
    } else {
      entries = req.sessionMappings;
    }
    name = req.sessionTableKey;
    const { sessionTableKey: _key, sessionTableBase: _base, ...rest } = req;
    return { ...rest, sessionMappings: entries };
  };
  return { take, refused: () => refused };
}

test("a redaction request carries the same arguments as JSON text, its session table written once per table", async () => {
  const entry = { token: "〔企01〕", orig: "北辰\"重工\n", category: "org", source: "dict" };
  let written = 0;
  const table = Object.assign([entry], {
    toJSON() {
      written++;
      return [...this];
    },
  });
  const req = { docs: [{ id: "d", name: "a.txt", content: "北辰\"重工\n〔企01〕" }], rules: { orgPerson: true }, sessionMappings: table };
  const want = JSON.parse(JSON.stringify({ req }));
  // A shell that takes JSON text gets what invoke would have sent, the
  // session table as the backend holds it.
  const keeper = table_keeper();
  const got: unknown[] = [];
  (globalThis as any).window = {
    __TR_SHELL__: {
      invoke: async () => assert.fail("invoke"),
      invokeJson: async (cmd: string, text: string) => {
        assert.equal(cmd, "cmd_redact_batch");
        const args = JSON.parse(text);
        assert.deepEqual(Object.keys(args), ["req"]);
        got.push(keeper.take(args.req));
        return null;
      },
      listen: async () => async () => {},
    },
  };
  written = 0;
  await bridge.redact_batch(req);
  await bridge.redact_batch({ ...req, docs: [] });
  assert.deepEqual(got[0], want.req);
  assert.deepEqual(got[1], { ...want.req, docs: [] });
  assert.equal(written, 1);
  await bridge.redact_batch({ sessionMappings: [] });
  assert.deepEqual(got[2], { sessionMappings: [] });
  // One without it is given the arguments as an object; a backend that does
  // not hold the table the request builds on is sent it whole.
  const fresh = table_keeper();
  const shell = install_shell({ cmd_redact_batch: (args: any) => (fresh.take(args.req), null) });
  await bridge.redact_batch(req);
  assert.equal(fresh.refused(), 1);
  assert.equal(shell.calls.length, 2);
  assert.deepEqual(JSON.parse(JSON.stringify(fresh.take({ ...shell.calls[1]!.args.req as object, sessionTableKey: "x" }))), want.req);
  remove_shell();
});

test("a session table that grew is sent as the entries it added to the one the backend holds", async () => {
  let written = 0;
  const entry = (token: string, orig: string) => ({
    token,
    orig,
    category: "org",
    source: "dict",
    toJSON() {
      written++;
      return { token, orig, category: "org", source: "dict" };
    },
  });
  const keeper = table_keeper();
  const got: any[] = [];
  const sent: any[] = [];
  (globalThis as any).window = {
    __TR_SHELL__: {
      invoke: async () => assert.fail("invoke"),
      invokeJson: async (_cmd: string, text: string) => {
        const args = JSON.parse(text);
        sent.push(args.req);
        got.push(keeper.take(args.req));
        return null;
      },
      listen: async () => async () => {},
    },
  };
  const a = entry("〔企01〕", "北辰\"重工\n");
  const b = entry("〔企02〕", "南风");
  const c = entry("〔企03〕", "东方");
  const t1 = [a, b];
  // [table, entries written for it, entries sent]
  const cases: Array<[object[], number, number]> = [
    [t1, 2, 2],
    [[...t1, c], 1, 1], // grew: only the new entry
    [[a, b, c], 0, 0], // the same entries again
    [[a, c], 2, 2], // not grown from the last: sent whole
    [[], 0, 0],
    [[b], 1, 1],
  ];
  for (const [table, count, entries] of cases) {
    written = 0;
    await bridge.redact_batch({ docs: [], sessionMappings: table });
    assert.equal(written, count, JSON.stringify(table));
    assert.equal(sent.at(-1).sessionMappings.length, entries, JSON.stringify(table));
    assert.deepEqual(got.at(-1), JSON.parse(JSON.stringify({ docs: [], sessionMappings: table })));
  }
  assert.equal(keeper.refused(), 0);
  // Another request's table held meanwhile: the grown table goes whole.
  keeper.take({ sessionTableKey: "elsewhere", sessionMappings: [] });
  const grown = [b, c];
  await bridge.redact_batch({ docs: [], sessionMappings: grown });
  assert.equal(keeper.refused(), 1);
  assert.deepEqual(got.at(-1), JSON.parse(JSON.stringify({ docs: [], sessionMappings: grown })));
  assert.equal(sent.at(-1).sessionTableBase, undefined);
  remove_shell();
});

test("a long answer is taken in part by part; a part that names no array of it fails the request", async () => {
  const answer = { results: [{ docId: "a", segments: [] as unknown[], text: "" }], globalMappings: [] as unknown[], n: 1 };
  const good = [
    JSON.stringify(answer),
    JSON.stringify([["results", 0, "segments"], [{ text: "甲" }, { text: "乙" }]]),
    JSON.stringify([["results", 0, "text"], "前半\ud83d"]),
    JSON.stringify([["results", 0, "text"], "\ude00后半"]),
    JSON.stringify([["globalMappings"], [{ token: "〔企01〕" }]]),
    JSON.stringify([["results"], [{ docId: "b", segments: [] }]]),
    JSON.stringify([["results", 1, "segments"], [{ text: "丙" }]]),
    JSON.stringify([["results", 0, "segments"], [{ text: "丁" }]]),
  ];
  const install = (parts: string[], count = parts.length) => {
    const asked: string[] = [];
    (globalThis as any).window = {
      __TR_SHELL__: {
        invoke: async () => assert.fail("invoke"),
        invokeInParts: async (cmd: string, args: string) => {
          asked.push(cmd, args);
          return { count, take: async (i: number) => (i < parts.length ? parts[i] : Promise.reject("答复已失效")) };
        },
        listen: async () => async () => {},
      },
    };
    return asked;
  };
  const asked = install(good);
  assert.deepEqual(await bridge.redact_batch({ docs: [] }), {
    results: [
      { docId: "a", segments: [{ text: "甲" }, { text: "乙" }, { text: "丁" }], text: "前半😀后半" },
      { docId: "b", segments: [{ text: "丙" }] },
    ],
    globalMappings: [{ token: "〔企01〕" }],
    n: 1,
  });
  assert.deepEqual(asked, ["cmd_redact_batch", JSON.stringify({ req: { docs: [] } })]);
  install([JSON.stringify([{ restored: "" }])]);
  assert.deepEqual(await bridge.restore_batch([{ id: "a" }]), [{ restored: "" }]);
  const broken: Array<[string, string[], number?]> = [
    ["a key the answer lacks", [good[0]!, JSON.stringify([["missing"], [1]])]],
    ["a key of the object's prototype", [good[0]!, JSON.stringify([["__proto__"], [1]])]],
    ["an index past the end", [good[0]!, JSON.stringify([["results", 3, "segments"], [1]])]],
    ["a path to no array", [good[0]!, JSON.stringify([["n"], [1]])]],
    ["a piece for no string", [good[0]!, JSON.stringify([["n"], "x"])]],
    ["a piece for the answer itself", [good[0]!, JSON.stringify([[], "x"])]],
    ["a piece for a missing key", [good[0]!, JSON.stringify([["results", 0, "missing"], "x"])]],
    ["a part that is no pair", [good[0]!, JSON.stringify({ at: ["results"] })]],
    ["a part cut short", [good[0]!, good[1]!.slice(0, 20)]],
    ["a part the shell no longer has", [good[0]!, ""]],
    ["fewer parts than the head said", good.slice(0, 2), 3],
    ["no parts", [], 0],
  ];
  for (const [name, parts, count] of broken) {
    install(parts, count ?? parts.length);
    await assert.rejects(bridge.redact_batch({ docs: [] }), (e) => typeof e === "string", name);
  }
  assert.equal(({} as any)[1], undefined);
  remove_shell();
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
  let shell = install_shell({
    cmd_load_files: [{ Ok: { name: "a", ext: "txt", content: "x" } }, { Err: "暂不支持的文件格式: .exe" }, { Err: "打开失败" }],
  });
  // A failure carries its file's name, the last part of its path.
  assert.deepEqual(await bridge.load_files(["/a", "/x/b.exe", "C:\\y\\c.docx"]), [
    { ok: { name: "a", ext: "txt", content: "x" }, err: null },
    { ok: null, err: "暂不支持的文件格式: .exe", name: "b.exe" },
    { ok: null, err: "打开失败", name: "c.docx" },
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

test("every wrapper invokes its command with the command table's argument keys", async () => {
  // command -> [the wrapper's call, the argument keys of the command table]
  const cases: Array<[string, () => Promise<unknown>, string[]]> = [
    ["cmd_get_settings", () => bridge.get_settings(), []],
    ["cmd_save_settings", () => bridge.save_settings({} as never), ["settings"]],
    ["cmd_get_security_status", () => bridge.get_security_status(), []],
    ["cmd_redact_batch", () => bridge.redact_batch({}), ["req"]],
    ["cmd_restore_batch", () => bridge.restore_batch([]), ["docs"]],
    ["cmd_get_hardware_info", () => bridge.get_hardware_info(), ["computePreference"]],
    ["cmd_get_export_dir_info", () => bridge.get_export_dir_info(), []],
    ["cmd_open_export_dir", () => bridge.open_export_dir(), []],
    ["cmd_load_files", () => bridge.load_files(["/a"]), ["paths"]],
    ["cmd_inspect_documents_metadata", () => bridge.inspect_documents_metadata([{ ext: "docx", sourcePath: "/a" }]), ["paths"]],
    ["cmd_export_redacted", () => bridge.export_redacted({}), ["req"]],
    ["cmd_export_restored", () => bridge.export_restored({}), ["req"]],
    ["cmd_list_profiles", () => bridge.list_profiles(), []],
    ["cmd_get_profile", () => bridge.get_profile("p"), ["profileId"]],
    ["cmd_save_profile", () => bridge.save_profile({}), ["profile"]],
    ["cmd_create_profile", () => bridge.create_profile("n"), ["name", "dictRaw", "whitelist"]],
    ["cmd_rename_profile", () => bridge.rename_profile("p", "n"), ["profileId", "newName"]],
    ["cmd_delete_profile", () => bridge.delete_profile("p"), ["profileId"]],
    ["cmd_switch_profile", () => bridge.switch_profile("p"), ["profileId"]],
    ["cmd_export_profile_json", () => bridge.export_profile_json("p"), ["profileId", "autoOpenFolder"]],
    ["cmd_import_profile_json", () => bridge.import_profile_json(), ["path"]],
    ["cmd_import_department_toml", () => bridge.import_department_toml(), ["path"]],
    [
      "cmd_export_department_toml",
      () => bridge.export_department_toml({ whitelist: [], dictRaw: "", autoDictTerms: [], filename: null, autoOpenFolder: true }),
      ["whitelist", "dictRaw", "autoDictTerms", "filename", "autoOpenFolder"],
    ],
    ["cmd_export_qmap", () => bridge.export_qmap([], "pw", true), ["mappings", "passphrase", "autoOpenFolder"]],
    ["cmd_import_qmap", () => bridge.import_qmap("pw"), ["path", "passphrase"]],
    ["cmd_exit_app", () => bridge.exit_app(), []],
    ["cmd_get_app_version", () => bridge.get_app_version(), []],
    ["cmd_list_models", () => bridge.list_models(), []],
    ["cmd_rescan_models", () => bridge.rescan_models(), []],
    ["cmd_open_models_dir", () => bridge.open_models_dir(), []],
    ["cmd_uninstall_model", () => bridge.uninstall_model("m"), ["modelId"]],
    ["cmd_import_offline_model", () => bridge.import_offline_model("m"), ["modelId", "sourcePath"]],
    ["cmd_cancel_model_download", () => bridge.cancel_model_download("m"), ["modelId"]],
    ["cmd_read_clipboard_text", () => bridge.read_clipboard_text(), []],
    ["cmd_write_clipboard_text", () => bridge.write_clipboard_text("t"), ["text"]],
    ["cmd_load_dictionary_profile", () => bridge.load_dictionary_profile(), []],
    ["cmd_download_model", () => bridge.download_model("m"), ["modelId"]],
    ["cmd_check_for_update", () => bridge.check_for_update(), ["autoDownload"]],
    ["cmd_get_update_status", () => bridge.get_update_status(), []],
    ["cmd_install_ready_update", () => bridge.install_ready_update(), []],
  ];
  for (const [command, call, keys] of cases) {
    const shell = install_shell({
      "plugin:dialog|open": "/picked",
      cmd_load_files: [],
      cmd_restore_batch: [],
    });
    await call();
    const own = shell.calls.filter((c) => !c.cmd.startsWith("plugin:"));
    assert.equal(own.length, 1, command);
    assert.equal(own[0].cmd, command);
    assert.deepEqual(Object.keys(own[0].args), keys, command);
  }
  // The page calls 40 of the 42 names: never cmd_reveal_path nor cmd_save_dictionary_profile.
  assert.equal(new Set(cases.map((c) => c[0])).size, 40);
});

test("optional arguments: null when not given, defaults where the page sets them", async () => {
  const cases: Array<[() => Promise<unknown>, Record<string, unknown>]> = [
    [() => bridge.get_hardware_info(), { computePreference: null }],
    [() => bridge.get_hardware_info("cpu_only"), { computePreference: "cpu_only" }],
    [() => bridge.check_for_update(), { autoDownload: true }],
    [() => bridge.check_for_update(false), { autoDownload: false }],
    [() => bridge.export_profile_json("p"), { profileId: "p", autoOpenFolder: true }],
    [() => bridge.create_profile(" n ", "a => 企", ["w"]), { name: "n", dictRaw: "a => 企", whitelist: ["w"] }],
    [() => bridge.rename_profile("p", " m "), { profileId: "p", newName: "m" }],
  ];
  for (const [call, args] of cases) {
    const shell = install_shell();
    await call();
    assert.deepEqual(shell.calls[0].args, args);
  }
});

test("native open dialogs: kind, title and filter of each picker", async () => {
  const cases: Array<[string, () => Promise<unknown>, Record<string, unknown>]> = [
    ["qmap", () => bridge.import_qmap("pw"), { filters: [{ name: "岑昕还原钥匙", extensions: ["qmap"] }], multiple: false }],
    ["department", () => bridge.import_department_toml(), { filters: [{ name: "处室共享词库", extensions: ["toml"] }], multiple: false }],
    [
      "pack",
      () => bridge.import_profile_json(),
      { title: "选择脱敏词库包 (.json)", filters: [{ name: "词库包 JSON", extensions: ["json"] }], multiple: false },
    ],
    [
      "model",
      () => bridge.import_offline_model("m"),
      { filters: [{ name: "离线模型包", extensions: ["onnx", "gguf", "zip", "bin"] }], multiple: false },
    ],
    ["export dir", () => bridge.pick_export_dir(""), { directory: true, title: "选择默认导出文件夹", multiple: false }],
    [
      "export dir from a folder",
      () => bridge.pick_export_dir("/home/u/out"),
      { directory: true, title: "选择默认导出文件夹", defaultPath: "/home/u/out", multiple: false },
    ],
  ];
  for (const [name, call, options] of cases) {
    const shell = install_shell({ "plugin:dialog|open": null });
    assert.equal(await call(), null, name);
    assert.deepEqual(shell.calls, [{ cmd: "plugin:dialog|open", args: { options } }], name);
  }
  // The folder picker trims its answer; a blank one counts as cancelled.
  for (const [picked, want] of [["  /x/y  ", "/x/y"], ["   ", null]] as const) {
    install_shell({ "plugin:dialog|open": picked });
    assert.equal(await bridge.pick_export_dir(null), want);
  }
});
