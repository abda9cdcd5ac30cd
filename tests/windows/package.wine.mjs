// The Windows zip: quorrin.exe, its icon and the README in one folder, and
// the program runs from an unpacked copy with nothing else beside it.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";
import { buildDir } from "../e2e/harness.mjs";

const version = readFileSync(join(buildDir, "CMakeCache.txt"), "utf8").match(/CMAKE_PROJECT_VERSION:STATIC=(.+)/)[1];

test("the zip holds the program, its icon and a README, and the program runs", () => {
  execFileSync("cmake", ["--build", buildDir, "--target", "quorrin_windows_zip"], { stdio: "inherit" });
  const zip = join(buildDir, `quorrin-${version}-windows-x64.zip`);
  const dir = mkdtempSync(join(tmpdir(), "quorrin-zip-"));
  try {
    // Python's zipfile reads the archive as Windows' Explorer would: its
    // own reader, not the one that wrote it.
    const listing = execFileSync("python3", [
      "-c",
      "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\nassert z.testzip() is None\nz.extractall(sys.argv[2])\nprint('\\n'.join(sorted(i.filename for i in z.infolist() if not i.is_dir())))",
      zip,
      dir,
    ]).toString().trim().split("\n");
    assert.deepEqual(listing, ["quorrin/README.txt", "quorrin/quorrin.exe", "quorrin/quorrin.png"]);

    const readme = readFileSync(join(dir, "quorrin/README.txt"), "utf8");
    assert.match(readme, /%APPDATA%\\MirelkoVovazide/);
    // A Windows text file: CRLF line ends, so Notepad of old shows lines.
    assert.ok(readme.includes("\r\n") && !/[^\r]\n/.test(readme), "README.txt has LF line ends");
    const png = readFileSync(join(dir, "quorrin/quorrin.png"));
    assert.equal(png.subarray(1, 4).toString(), "PNG");

    // Stripped, and alone: no DLL of ours is needed beside it.
    const exe = readFileSync(join(dir, "quorrin/quorrin.exe"));
    assert.equal(exe.subarray(0, 2).toString(), "MZ");
    assert.deepEqual(readdirSync(join(dir, "quorrin")).filter((f) => f.toLowerCase().endsWith(".dll")), []);
    const r = spawnSync("wine", [join(dir, "quorrin/quorrin.exe"), "version"], { encoding: "utf8", timeout: 60000 });
    assert.equal(r.status, 0, r.stderr);
    assert.match(r.stdout, new RegExp(version.replaceAll(".", "\\.")));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
