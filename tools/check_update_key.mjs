#!/usr/bin/env node
// Checks the update service's public key as the build is configured with it:
//
//   node tools/check_update_key.mjs <base64 text of a minisign public-key file>
//
// The text must be standard base64 (with padding) of a UTF-8 file of two
// lines: "untrusted comment: ..." and the base64 of "Ed", the 8-byte key id
// and the 32-byte Ed25519 key, the form the updater reads. Exits 0 when it
// is, otherwise 1 with the reason on standard error.
const BASE64 = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;

function fail(reason) {
  console.error(reason);
  process.exit(1);
}

const text = process.argv[2] ?? "";
if (text === "" || !BASE64.test(text)) fail("the key is not standard base64 text with padding");
let file;
try {
  file = new TextDecoder("utf-8", { fatal: true }).decode(Buffer.from(text, "base64"));
} catch {
  fail("the key's base64 does not decode to UTF-8 text");
}
const lines = file.split("\n").map((l) => l.replace(/\r$/, "")).filter((l) => l !== "");
if (lines.length !== 2 || !lines[0].startsWith("untrusted comment: ")) {
  fail('the decoded key is not a minisign public-key file (an "untrusted comment: " line and a key line)');
}
if (!BASE64.test(lines[1])) fail("the key line is not standard base64 text with padding");
const raw = Buffer.from(lines[1], "base64");
if (raw.length !== 42 || raw[0] !== 0x45 || raw[1] !== 0x64) {
  fail(`the key line must hold 42 bytes starting with "Ed" (an Ed25519 key); it holds ${raw.length}`);
}
