/*
 * Tests for the write, edit, multi-edit and patch file tools. Each tool refuses to change an
 * existing file it has not observed through a read or its own earlier write. It also refuses once
 * that file has changed on disk since then, and refuses any path the sandbox policy rejects. The
 * fixture supplies helpers that call each tool, the workspace root, a shared policy and a change
 * log. Files are replaced through a temporary file and a rename, and a test hook can inject
 * failures into that sequence. The last test drives the same tools through a Registry to show they
 * share one observation record and one change log.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "fixture.hpp"
#include "support/platform_only.hpp"
#include "util/files.hpp"

namespace quorrin::tools::files::testing {
namespace {

using WriteEditTest = FilesTest;

// Common suffix of the refusal for a file never observed; callers prepend "cannot modify
// \"<path>\":".
const std::string kNotRead = " file has not been read \u2014 read the file, then retry";
// Common suffix of the refusal for a file whose disk content no longer matches the last
// observation.
const std::string kChanged = " the file changed since it was read \u2014 re-read the file, then retry";

TEST_F(WriteEditTest, WriteCreatesFilesAndDirectories) {
  auto r = write("a/b/new.txt", "hello\n");
  ASSERT_FALSE(r.error) << err(r);
  // A new file reports "Created file" inside the path/type/content envelope, with the absolute
  // path from at().
  EXPECT_EQ(r.output, "<path>" + at("a/b/new.txt") + "</path>\n<type>file</type>\n<content>\nCreated file\n</content>");
  EXPECT_EQ(get("a/b/new.txt"), "hello\n");
  if (!test::OnWindows()) {  // (Windows has no such modes)
    EXPECT_EQ(mode_of(at("a/b/new.txt")), 0644u);
    // umask can only be read by setting it, so it is set to 0 and restored at once with the old
    // value.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // New parent directories get 0755 minus the process umask, e.g. umask 022 leaves 0755 and
    // umask 077 leaves 0700.
    EXPECT_EQ(mode_of(at("a/b")), 0755u & ~static_cast<unsigned>(mask));
  }
  // The written bytes count as read: the next overwrite needs no read.
  r = write("a/b/new.txt", "bye\n");
  ASSERT_FALSE(r.error) << err(r);
  EXPECT_NE(r.output.find("\nUpdated file\n"), std::string::npos);
}

// A file the tool did not create must be read before it is overwritten, and the overwrite keeps
// the existing permission bits instead of applying the default.
TEST_F(WriteEditTest, OverwriteNeedsAReadAndKeepsTheMode) {
  QUORRIN_POSIX_ONLY("checks POSIX file modes");
  put("x.txt", "old\n");
  ::chmod(at("x.txt").c_str(), 0750);
  EXPECT_EQ(err(write("x.txt", "new\n")), "cannot modify \"x.txt\":" + kNotRead);
  EXPECT_EQ(get("x.txt"), "old\n");
  // A refused write records nothing in the change log.
  EXPECT_TRUE(log->Changes().empty());
  ASSERT_FALSE(read("x.txt").error);
  auto r = write("x.txt", "new\n");
  ASSERT_FALSE(r.error) << err(r);
  EXPECT_NE(r.output.find("Updated file"), std::string::npos);
  EXPECT_EQ(get("x.txt"), "new\n");
  EXPECT_EQ(mode_of(at("x.txt")), 0750u);
}

TEST_F(WriteEditTest, WriteSizeLimit) {
  // One byte over the 4194304-byte (4 MiB) limit is refused before anything is created; exactly
  // the limit is accepted.
  std::string big(4194305, 'x');
  EXPECT_EQ(err(write("big.txt", big)), "content is too large (4194305 bytes); the limit is 4194304");
  EXPECT_FALSE(fs::exists(at("big.txt")));
  big.pop_back();
  ASSERT_FALSE(write("big.txt", big).error);
  EXPECT_EQ(fs::file_size(at("big.txt")), 4194304u);
}

TEST_F(WriteEditTest, WriteThroughASymbolicLinkKeepsTheLink) {
  QUORRIN_POSIX_ONLY("makes a symbolic link, which the Windows C++ runtime here cannot");
  put("real.txt", "one\n");
  // The link is relative, so it resolves against the workspace directory that holds it.
  fs::create_symlink("real.txt", at("link.txt"));
  ASSERT_FALSE(read("link.txt").error);
  // The bytes go to the link's target; the link itself is not replaced by a regular file.
  ASSERT_FALSE(write("link.txt", "two\n").error);
  EXPECT_TRUE(fs::is_symlink(at("link.txt")));
  EXPECT_EQ(get("real.txt"), "two\n");
}

TEST_F(WriteEditTest, WriteThroughADanglingLinkCreatesItsTarget) {
  QUORRIN_POSIX_ONLY("makes a symbolic link, which the Windows C++ runtime here cannot");
  // Each case creates a link whose target does not exist yet, then writes through it.
  struct Case {
    const char* label;
    std::string link;    // relative to the workspace
    std::string target;  // what the link holds
    std::string lands;   // where the bytes must land (absolute); "" = refused
    SandboxMode mode;
  };
  fs::create_directories(at("shared"));
  fs::create_directories(at("deep/er"));
  fs::create_directories(root + "/outside");
  const Case cases[] = {
      {"relative target", "cfg.txt", "shared/cfg.txt", at("shared/cfg.txt"), kWorkspaceWrite},
      {"target up and down", "deep/er/c.txt", "../../shared/c.txt", at("shared/c.txt"), kWorkspaceWrite},
      {"absolute target", "abs.txt", at("shared/abs.txt"), at("shared/abs.txt"), kWorkspaceWrite},
      {"link to a link", "two.txt", "cfg2.txt", at("shared/two.txt"), kWorkspaceWrite},
      {"leads out of the workspace", "out.txt", root + "/outside/o.txt", "", kWorkspaceWrite},
      {"out, with full access", "out2.txt", root + "/outside/o2.txt", root + "/outside/o2.txt", kDangerFullAccess},
  };
  // Makes "two.txt" a chain: two.txt points to cfg2.txt, which points to shared/two.txt, so the
  // write must follow both hops to land there.
  fs::create_symlink("shared/two.txt", at("cfg2.txt"));  // the second hop of "two.txt"
  for (const auto& c : cases) {
    // Set on every pass because the last case switches to full access while earlier ones need
    // workspace-write.
    policy->Set(c.mode, "never");
    fs::create_symlink(c.target, at(c.link));
    auto r = write(c.link, "written\n");
    EXPECT_TRUE(fs::is_symlink(at(c.link))) << c.label << ": the link was replaced";
    if (c.lands.empty()) {
      ASSERT_TRUE(r.error) << c.label;
      EXPECT_TRUE(r.error->is(ErrSandboxDenied)) << c.label << ": " << err(r);
      // A refused write must not create the missing target outside the workspace.
      EXPECT_FALSE(fs::exists(c.target)) << c.label;
    } else {
      ASSERT_FALSE(r.error) << c.label << ": " << err(r);
      // Writing through a dangling link counts as creating the file, not updating it.
      EXPECT_NE(r.output.find("Created file"), std::string::npos) << c.label;
      EXPECT_EQ(get_abs(c.lands), "written\n") << c.label;
    }
  }
  // No temporary file stays next to the link or the target.
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // Any leftover file from the temporary-then-rename write would carry ".tmp" in its name.
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
  }
}

TEST_F(WriteEditTest, EditReplacesExactlyOnceOrEverywhere) {
  put("e.txt", "foo bar foo\n");
  ASSERT_FALSE(read("e.txt").error);
  // Without replace_all, more than one occurrence is an error that reports the count.
  EXPECT_EQ(err(edit("e.txt", "foo", "baz")),
            "cannot edit \"e.txt\": old_string appears 2 times; make it unique or set replace_all");
  auto r = edit("e.txt", "foo", "baz", true);
  ASSERT_FALSE(r.error) << err(r);
  EXPECT_EQ(r.output, "The file " + at("e.txt") + " has been updated. All occurrences were successfully replaced.");
  EXPECT_EQ(get("e.txt"), "baz bar baz\n");

  put("aaa.txt", "aaa");
  ASSERT_FALSE(read("aaa.txt").error);
  // Occurrences are counted without overlap: "aaa" holds "aa" once (at offset 0), so the single
  // match is replaced and gives "b" + "a" = "ba".
  r = edit("aaa.txt", "aa", "b");  // non-overlapping: one occurrence
  ASSERT_FALSE(r.error) << err(r);
  EXPECT_EQ(r.output, "The file " + at("aaa.txt") + " has been updated successfully.");
  EXPECT_EQ(get("aaa.txt"), "ba");
}

TEST_F(WriteEditTest, EditArgumentAndContentErrors) {
  // The file uses CRLF endings, so an old_string with a bare "\n" cannot match.
  put("e.txt", "a\r\nb\r\n");
  put_abs(root + "/outside.txt", "a\n");
  ASSERT_FALSE(read("e.txt").error);
  struct Case {
    Json args;
    std::string want;
  } cases[] = {
      {Json{{"file_path", ""}, {"old_string", "a"}, {"new_string", "b"}}, "file_path must be a non-empty string"},
      {Json{{"file_path", "e.txt"}, {"old_string", "a"}, {"new_string", "b"}, {"replace_all", "yes"}},
       "file_path must be a non-empty string"},
      {Json{{"file_path", "e.txt"}, {"old_string", ""}, {"new_string", "b"}}, "old_string must be a non-empty string"},
      {Json{{"file_path", "e.txt"}, {"old_string", "a"}, {"new_string", "a"}}, "old_string and new_string must differ"},
      {Json{{"file_path", "nope.txt"}, {"old_string", "a"}, {"new_string", "b"}}, "cannot modify \"nope.txt\": not found"},
      {Json{{"file_path", "e.txt"}, {"old_string", "a\nb"}, {"new_string", "c"}},
       "cannot edit \"e.txt\": old_string was not found"},  // no line-ending normalisation
      {Json{{"file_path", "e.txt"}, {"old_string", " "}, {"new_string", "c"}},
       "cannot edit \"e.txt\": old_string was not found"},  // blanks are a valid old_string
  };
  // Calls the edit tool with raw JSON arguments, so argument validation runs before any file
  // access.
  for (const auto& c : cases) EXPECT_EQ(err(run(edit_tool, c.args)), c.want) << dump_json(c.args);
  // No failed case may change the file or log a change.
  EXPECT_EQ(get("e.txt"), "a\r\nb\r\n");
  EXPECT_TRUE(log->Changes().empty());
}

TEST_F(WriteEditTest, ReadBeforeWrite) {
  put("f.txt", "v1\n");
  // An edit is refused like a write when the file has never been observed.
  EXPECT_EQ(err(edit("f.txt", "v1", "v2")), "cannot modify \"f.txt\":" + kNotRead);
  ASSERT_FALSE(read("f.txt").error);
  // A chain of edits needs no read in between.
  ASSERT_FALSE(edit("f.txt", "v1", "v2").error);
  ASSERT_FALSE(edit("f.txt", "v2", "v3").error);
  // The multi-edit tool shares the same observation record, so it also goes on without a fresh
  // read.
  ASSERT_FALSE(run(multi_edit_tool, Json{{"edits", {{{"file_path", "f.txt"}, {"old_string", "v3"}, {"new_string", "v4"}}}}}).error);
  EXPECT_EQ(get("f.txt"), "v4\n");

  // Another program changes the file: refused until read again.
  put("f.txt", "v4 changed elsewhere\n");
  // Both edit and write compare the disk content against the last observation and refuse on any
  // difference.
  EXPECT_EQ(err(edit("f.txt", "v4", "v5")), "cannot modify \"f.txt\":" + kChanged);
  EXPECT_EQ(err(write("f.txt", "x")), "cannot modify \"f.txt\":" + kChanged);
  ASSERT_FALSE(read("f.txt").error);
  ASSERT_FALSE(edit("f.txt", "v4", "v5").error);

  // Line endings alone count as a change.
  put("f.txt", "v5 changed elsewhere\r\n");
  EXPECT_EQ(err(edit("f.txt", "v5", "v6")), "cannot modify \"f.txt\":" + kChanged);

  // Observations are keyed by the absolute path, whatever the spelling.
  put("g.txt", "g\n");
  ASSERT_FALSE(read(at("g.txt")).error);
  // The observation recorded under the absolute spelling matches this relative spelling; "sub" is
  // never created, so the path is folded lexically.
  ASSERT_FALSE(edit("./sub/../g.txt", "g", "h").error);
}

TEST_F(WriteEditTest, PathsOutsideTheWorkspaceAreRefusedBeforeAnyRead) {
  const std::string outside = root + "/outside.txt";
  put_abs(outside, "secret\n");
  // A FIFO would block any attempt to read it.
  ASSERT_TRUE(test::MakeFifo(root + "/pipe") || test::OnWindows());
  // A relative escape, an absolute path outside, and a FIFO that would hang a read; each must be
  // refused by the policy check before the file is opened.
  for (const std::string& p : {std::string("../outside.txt"), outside, std::string("../pipe")}) {
    for (const auto& r : {edit(p, "secret", "x"), write(p, "x"),
                          run(multi_edit_tool, Json{{"edits", {{{"file_path", p}, {"old_string", "secret"}, {"new_string", "x"}}}}}),
                          patch("--- " + p + "\n+++ " + p + "\n@@\n-secret\n+x\n")}) {
      ASSERT_TRUE(r.error);
      EXPECT_TRUE(r.error->is(ErrSandboxDenied)) << err(r);
    }
  }
  EXPECT_EQ(get_abs(outside), "secret\n");
  EXPECT_TRUE(log->Changes().empty());
}

// Multi-edit groups edits by file in first-appearance order and applies each file's edits in
// sequence. A file is written only if all its edits succeed, and earlier files stay written when a
// later one fails.
TEST_F(WriteEditTest, MultiEditIsAtomicPerFile) {
  put("a.go", "alpha beta\n");
  put("b.go", "gamma\n");
  put("c.go", "delta\n");
  for (auto f : {"a.go", "b.go", "c.go"}) ASSERT_FALSE(read(f).error);
  auto e = [](const std::string& f, const std::string& o, const std::string& n) {
    return Json{{"file_path", f}, {"old_string", o}, {"new_string", n}};
  };

  // The second a.go edit fails: a.go is untouched and b.go not attempted.
  auto r = run(multi_edit_tool, Json{{"edits", {e("a.go", "alpha", "ALPHA"), e("b.go", "gamma", "GAMMA"), e("a.go", "zeta", "Z")}}});
  EXPECT_EQ(err(r), "a.go edit 2: old_string was not found");
  EXPECT_EQ(get("a.go"), "alpha beta\n");
  EXPECT_EQ(get("b.go"), "gamma\n");

  // In order within a file, each edit seeing the previous one's result.
  r = run(multi_edit_tool, Json{{"edits", {e("a.go", "alpha", "ALPHA"), e("b.go", "gamma", "GAMMA"), e("a.go", "ALPHA beta", "done")}}});
  ASSERT_FALSE(r.error) << err(r);
  // One summary line per file, in first-appearance order, with that file's edit count.
  EXPECT_EQ(r.output, "The file " + at("a.go") + " has been updated (2 edit(s) applied).\nThe file " + at("b.go") +
                          " has been updated (1 edit(s) applied).");
  EXPECT_EQ(get("a.go"), "done\n");
  EXPECT_EQ(get("b.go"), "GAMMA\n");

  // A failure in the third file leaves the first two changed.
  r = run(multi_edit_tool, Json{{"edits", {e("a.go", "done", "d2"), e("b.go", "GAMMA", "g2"), e("c.go", "nothing", "x")}}});
  EXPECT_EQ(err(r), "c.go edit 1: old_string was not found");
  EXPECT_EQ(get("a.go"), "d2\n");
  EXPECT_EQ(get("b.go"), "g2\n");
  EXPECT_EQ(get("c.go"), "delta\n");

  put("d.go", "x x\n");
  ASSERT_FALSE(read("d.go").error);
  struct Case {
    Json args;
    std::string want;
  } cases[] = {
      {Json{{"edits", Json::array()}}, "edits must be a non-empty array"},
      {Json{{"edits", "a.go"}}, "edits must be a non-empty array"},
      {Json{{"edits", {e("a.go", "d2", "d3"), e(" ", "a", "b")}}}, "each edit needs a non-empty file_path"},
      {Json{{"edits", {e("a.go", "d2", "d3"), e("b.go", "", "b")}}}, "edit for \"b.go\": old_string must be a non-empty string"},
      {Json{{"edits", {e("d.go", "x", "x")}}}, "d.go edit 1: old_string and new_string must differ"},
      {Json{{"edits", {e("d.go", "x", "y")}}}, "d.go edit 1: old_string appears 2 times; make it unique or set replace_all"},
      {Json{{"edits", {e("missing.go", "x", "y")}}}, "cannot modify \"missing.go\": not found"},
  };
  for (const auto& c : cases) EXPECT_EQ(err(run(multi_edit_tool, c.args)), c.want) << dump_json(c.args);
  // Each case fails validation, including those with a valid a.go edit in front, so no file
  // changes.
  EXPECT_EQ(get("a.go"), "d2\n");  // checked before any file was touched
  EXPECT_EQ(get("d.go"), "x x\n");

  Json all = e("d.go", "x", "y");
  all["replace_all"] = true;
  ASSERT_FALSE(run(multi_edit_tool, Json{{"edits", {all}}}).error);
  EXPECT_EQ(get("d.go"), "y y\n");
}

// Fault hook for the atomic write: it is called with the name of each step and returns an error to
// fail that step, or nullopt to let it run.
std::optional<Error> fail_rename(const char* step) {
  if (std::string(step) == "rename") return Error("rename: simulated crash");
  return std::nullopt;
}
std::optional<Error> fail_write(const char* step) {
  if (std::string(step) == "write") return Error("write: no space left on device");
  return std::nullopt;
}

TEST_F(WriteEditTest, AnInterruptedWriteLeavesTheOldFileIntact) {
  put("keep.txt", "precious\n");
  ASSERT_FALSE(read("keep.txt").error);
  // Clears the hook on every exit, including an early return from a failed ASSERT.
  struct Reset {
    ~Reset() { set_atomic_write_fault_for_test(nullptr); }
  } reset;
  // Fails the final rename in one pass and the data write in the other.
  for (auto hook : {&fail_rename, &fail_write}) {
    set_atomic_write_fault_for_test(hook);
    auto w = write("keep.txt", "clobbered\n");
    ASSERT_TRUE(w.error);
    // rfind(prefix, 0) == 0 checks that the message starts with the prefix.
    EXPECT_EQ(err(w).rfind("cannot write \"keep.txt\": ", 0), 0u) << err(w);
    EXPECT_EQ(err(edit("keep.txt", "precious", "x")).rfind("cannot write \"keep.txt\": ", 0), 0u);
    EXPECT_EQ(err(patch("--- keep.txt\n+++ keep.txt\n@@\n-precious\n+x\n")).rfind("cannot write \"keep.txt\": ", 0), 0u);
    // A new file fails the same way and must not be created.
    EXPECT_EQ(err(write("fresh.txt", "new\n")).rfind("cannot write \"fresh.txt\": ", 0), 0u);
    EXPECT_EQ(get("keep.txt"), "precious\n");
    EXPECT_FALSE(fs::exists(at("fresh.txt")));
    // No temporary file is left behind.
    std::vector<std::string> names;
    for (const auto& ent : fs::directory_iterator(ws)) names.push_back(ent.path().filename().string());
    // Only the original file may remain: no temporary file and no half-made new file.
    EXPECT_EQ(names, std::vector<std::string>{"keep.txt"});
  }
  set_atomic_write_fault_for_test(nullptr);
  // Failed writes record no changes.
  EXPECT_TRUE(log->Changes().empty());
  // The observation still matches the file on disk: editing goes on.
  ASSERT_FALSE(edit("keep.txt", "precious", "saved").error);
  EXPECT_EQ(get("keep.txt"), "saved\n");
}

}  // namespace
}  // namespace quorrin::tools::files::testing

#include "tools/builtin/builtin.hpp"
#include "tools/registry.hpp"

namespace quorrin::tools::files::testing {
namespace {

// Uses the registry's built-in tools: the first edit fails because the file has not been read, and
// after one read both edit and apply_patch succeed. The log then holds a single entry for the
// file, with its display path relative to the workspace.
TEST_F(WriteEditTest, RegistryToolsShareOneObservationRecordAndLog) {
  Registry reg(policy, nullptr);
  builtin::RegisterAll(reg);
  put("r.txt", "one\n");
  auto ctx = Context::background();
  // dump_json of a JSON string gives the quoted and escaped form, ready to splice into the
  // argument text.
  const std::string path = dump_json(Json(at("r.txt")));
  EXPECT_TRUE(reg.Resolve(ctx, "edit", R"({"file_path":)" + path + R"(,"old_string":"one","new_string":"two"})").error);
  ASSERT_FALSE(reg.Resolve(ctx, "read", R"({"file_path":)" + path + "}").error);
  auto r = reg.Resolve(ctx, "edit", R"({"file_path":)" + path + R"(,"old_string":"one","new_string":"two"})");
  ASSERT_FALSE(r.error) << err(r);
  r = reg.Resolve(ctx, "apply_patch", "{\"patch\":\"--- r.txt\\n+++ r.txt\\n@@\\n-two\\n+three\\n\"}");
  ASSERT_FALSE(r.error) << err(r);
  EXPECT_EQ(get("r.txt"), "three\n");
  auto changes = reg.Changes();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].display, "r.txt");
  // The edit and the patch fold into that one entry, whose added count is 2.
  EXPECT_EQ(changes[0].added, 2);
}

}  // namespace
}  // namespace quorrin::tools::files::testing
