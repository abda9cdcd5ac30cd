// `quorrin.exe ask` under Wine against the (Linux) fake chat server over
// loopback: one question that needs read, grep, edit and shell (the shell
// being the command interpreter, as Wine has no PowerShell), its answer
// and an error printed in UTF-8.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";
import { quorrinCommand, startFakeChat } from "../e2e/harness.mjs";

// Wine shows the Unix root as drive Z:.
const windowsPath = (p) => "Z:" + p.replaceAll("/", "\\");

function run(args) {
  const [program, full] = quorrinCommand(args);
  return new Promise((resolve, reject) => {
    const child = spawn(program, full, { stdio: ["ignore", "pipe", "pipe"] });
    const out = [];
    const err = [];
    child.stdout.on("data", (d) => out.push(d));
    child.stderr.on("data", (d) => err.push(d));
    const timer = setTimeout(() => child.kill("SIGKILL"), 120000);
    child.once("error", reject);
    child.once("close", (code) => {
      clearTimeout(timer);
      resolve({ code, out: Buffer.concat(out).toString("utf8"), err: Buffer.concat(err).toString("utf8") });
    });
  });
}

const call = (id, name, args) => ({ toolCalls: [{ id, name, arguments: JSON.stringify(args) }] });

test("ask answers through read, grep, edit and shell, in UTF-8", async () => {
  const ws = mkdtempSync(join(tmpdir(), "quorrin-wine-ask-"));
  const notes = join(ws, "notes.txt");
  writeFileSync(notes, "第一行\nTODO: 修复 bug\nlast line\n");
  const answer = "完成了：TODO 已改为 DONE ✅🎉";
  const fake = await startFakeChat({
    replies: [
      call("c1", "read", { file_path: windowsPath(notes) }),
      call("c2", "grep", { pattern: "TODO" }),
      call("c3", "edit", { file_path: windowsPath(notes), old_string: "TODO: 修复", new_string: "DONE: 修复" }),
      call("c4", "shell", { command: "echo shell-ran&& dir /b" }),
      { text: answer, pieces: 3 },
    ],
  });
  try {
    const r = await run(["-C", windowsPath(ws), "ask", "--base-url", fake.baseURL, "--api-key", "k", "--model", "m",
      "把 TODO 改成 DONE"]);
    assert.equal(r.code, 0, r.err);
    assert.ok(r.out.includes(answer), `stdout: ${r.out}`);
    assert.equal(readFileSync(notes, "utf8"), "第一行\nDONE: 修复 bug\nlast line\n");

    const chats = (await fake.requests()).filter((q) => q.path.endsWith("/chat/completions"));
    assert.equal(chats.length, 5);
    assert.equal(chats[0].body.messages.at(-1).content, "把 TODO 改成 DONE");
    const toolResult = (i) => chats[i].body.messages.at(-1);
    assert.equal(toolResult(1).tool_call_id, "c1");
    assert.match(toolResult(1).content, /TODO: 修复 bug/);
    assert.match(toolResult(2).content, /notes\.txt.*TODO: 修复 bug/s);
    assert.equal(toolResult(3).tool_call_id, "c3");
    // cmd ran, in the workspace. (Its output is read in the console's code
    // page, so only ASCII is asked of it here: Wine's is 1252.)
    assert.match(toolResult(4).content, /shell-ran\r?\n/);
    assert.match(toolResult(4).content, /notes\.txt/);
  } finally {
    await fake.stop();
    rmSync(ws, { recursive: true, force: true });
  }
});

test("an error from the server is printed in UTF-8 and fails the run", async () => {
  const fake = await startFakeChat({ replies: [{ error: { status: 400, message: "模型不存在 🚫" } }] });
  try {
    const r = await run(["ask", "--base-url", fake.baseURL, "--api-key", "k", "--model", "m", "你好"]);
    assert.equal(r.code, 1);
    assert.match(r.err, /模型不存在 🚫/);
  } finally {
    await fake.stop();
  }
});
