/*
 * Checks grep_workspace, a case-insensitive substring search over a folder tree that answers
 * records of file, line and text. A local reference_walk is the model for order and content, and
 * the search's results must equal it at many limits and tree shapes. Some cases run the search as
 * its own process, so that its descriptor limit or its peak memory can be measured. Other cases
 * check the reply's JSON bytes against the JSON library's output, and that a folder swapped for a
 * link during a search is never followed outside the workspace.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "commands/reply.hpp"
#include "support.hpp"
#include "util/fsio.hpp"
#include "util/json_write.hpp"
#include "util/text.hpp"
#include "util/unique_fd.hpp"
#include "workspace/search.hpp"

namespace frim::workspace {
namespace {

using testing::call_err;
using testing::call_ok;
using testing::TempDir;
using testing::write_file;

// Without `max` the key is absent from the call.
Json grep(const std::string& cwd, const std::string& pattern, std::optional<Json> max = std::nullopt) {
  Json args = {{"cwd", cwd}, {"pattern", pattern}};
  // The key is added only when given, so "absent" and an explicit null can each be tested.
  if (max) args["maxResults"] = *max;
  return call_ok("grep_workspace", args);
}

// Flattens hits to "file:line:text" strings, so whole results compare and print readably.
std::vector<std::string> hits(const Json& list) {
  std::vector<std::string> out;
  for (const auto& h : list)
    out.push_back(h["file"].get<std::string>() + ":" + std::to_string(h["line"].get<int>()) + ":" +
                  h["text"].get<std::string>());
  return out;
}

TEST(GrepWorkspace, IgnoresCaseAndKeepsTheLineAsStored) {
  TempDir t;
  write_file(t / "a.txt", "foo\nnothing\nFOO and fOo\n  Foo  \n");
  // The pattern's surrounding spaces are dropped before matching, so "  Foo " finds "foo", while
  // each hit's text keeps the line's own spaces.
  Json r = grep(t.path(), "  Foo ");
  EXPECT_EQ(hits(r), (std::vector<std::string>{"a.txt:1:foo", "a.txt:3:FOO and fOo", "a.txt:4:  Foo  "}));
  // Exactly three keys, in this order, with no others.
  EXPECT_EQ(r[0].dump(), R"({"file":"a.txt","line":1,"text":"foo"})");
}

TEST(GrepWorkspace, UsesTheFullUnicodeLowerCaseMapping) {
  TempDir t;
  write_file(t / "u.txt",
             "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3\n"  // ΟΔΟΣ: final sigma when lowered
             "\xE2\x84\xAA"
             "elvin\n"            // KELVIN SIGN lowers to an ASCII k
             "\xC4\xB0stanbul\n"  // İ lowers to i + COMBINING DOT ABOVE
             "\xC3\x84RGER\n");   // ÄRGER
  // The pattern ends in a final sigma, which matches only if the line's capital sigma is lowered
  // by context and not to a plain σ.
  EXPECT_EQ(hits(grep(t.path(), "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82")).size(), 1u);  // οδος
  EXPECT_EQ(hits(grep(t.path(), "kelvin")), (std::vector<std::string>{"u.txt:2:\xE2\x84\xAA"
                                                                      "elvin"}));
  // İ lowers to two code points, so the pattern must carry the combining dot to match.
  EXPECT_EQ(hits(grep(t.path(), "i\xCC\x87stanbul")).size(), 1u);
  EXPECT_EQ(hits(grep(t.path(), "\xC3\xA4rger")).size(), 1u);  // ärger
  EXPECT_EQ(hits(grep(t.path(), "\xC3\x84RGER")).size(), 1u);  // the pattern is lowered too
}

TEST(GrepWorkspace, CutsTextAt180CharactersAndHandlesLineEndings) {
  TempDir t;
  std::string line;
  // 300 two-byte characters put "needle" past the 180-character cut, so the hit's text does not
  // contain the needle itself.
  for (int i = 0; i < 300; ++i) line += "\xC3\xA9";  // é, two bytes each
  line += "needle";
  line += std::string(194, 'x');
  write_file(t / "long.txt", line + "\n");
  // Only "\n" ends a line, and one "\r" before it is dropped. A lone "\r" inside a line stays, as
  // does a "\r" at the end of a file with no final line feed.
  write_file(t / "crlf.txt", "one\r\nNeedle two\r\nthree\rneedle\r\n\r\nneedle five\r");
  write_file(t / "nul.txt", std::string("abc\0needle\n", 11));
  Json r = grep(t.path(), "needle", 100);
  std::map<std::string, std::vector<std::pair<int, std::string>>> by_file;
  for (const auto& h : r) by_file[h["file"]].push_back({h["line"].get<int>(), h["text"].get<std::string>()});
  ASSERT_EQ(by_file["long.txt"].size(), 1u);
  std::string expect;
  for (int i = 0; i < 180; ++i) expect += "\xC3\xA9";
  // The cut counts characters, not bytes: 180 é characters are 360 bytes.
  EXPECT_EQ(by_file["long.txt"][0].second, expect);
  EXPECT_EQ(by_file["crlf.txt"],
            (std::vector<std::pair<int, std::string>>{{2, "Needle two"}, {3, "three\rneedle"}, {5, "needle five\r"}}));
  // A NUL byte does not make a file non-text; the text keeps it.
  EXPECT_EQ(by_file["nul.txt"], (std::vector<std::pair<int, std::string>>{{1, std::string("abc\0needle", 10)}}));
}

TEST(GrepWorkspace, SkipsToolFoldersLinksBigAndNonTextFiles) {
  TempDir t;
  for (const char* d : {".git", "dist", "venv", ".next", ".venv", "target", "__pycache__", "node_modules"})
    write_file(t / (std::string(d) + "/f.txt"), "hit\n");
  // The left-out names are skipped for files too, but compared by case: "Build/f.txt" is searched.
  write_file(t / "build", "hit\n");  // a file carrying a left-out name
  write_file(t / "Build/f.txt", "hit\n");
  write_file(t / "src/ok.ts", "hit\n");
  // 512,000 bytes is still searched; one byte more is skipped.
  std::string exact(512'000, 'a'), over(512'001, 'a');
  exact.replace(0, 4, "hit\n");
  over.replace(0, 4, "hit\n");
  write_file(t / "exact.txt", exact);
  write_file(t / "over.txt", over);
  // One byte that is not UTF-8 anywhere in a file skips the whole file, even its valid lines.
  write_file(t / "bad.txt", "hit\n\xff\n");
  // Links to a file or a folder and the FIFO are all passed over.
  ASSERT_EQ(::symlink("src/ok.ts", (t / "link.ts").c_str()), 0);
  ASSERT_EQ(::symlink("src", (t / "linkdir").c_str()), 0);
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
  auto r = hits(grep(t.path(), "hit", 100));
  std::sort(r.begin(), r.end());
  EXPECT_EQ(r, (std::vector<std::string>{"Build/f.txt:1:hit", "exact.txt:1:hit", "src/ok.ts:1:hit"}));
}

TEST(GrepWorkspace, LimitsAndArguments) {
  TempDir t;
  std::string many;
  for (int i = 0; i < 50; ++i) many += "match\n";
  write_file(t / "many.txt", many);
  // Without maxResults, or with null, 40 hits are returned; 0 gives none, and a limit above the 50
  // hits gives all of them.
  EXPECT_EQ(grep(t.path(), "match").size(), 40u);
  EXPECT_EQ(grep(t.path(), "match", Json(nullptr)).size(), 40u);
  EXPECT_EQ(grep(t.path(), "match", 0).size(), 0u);
  EXPECT_EQ(grep(t.path(), "match", 45).size(), 45u);
  EXPECT_EQ(grep(t.path(), "match", 1000).size(), 50u);
  // A pattern that is empty after trimming finds nothing.
  EXPECT_EQ(grep(t.path(), "   ").size(), 0u);
  EXPECT_EQ(grep(t.path(), "").size(), 0u);
  EXPECT_EQ(grep(t.path(), "match\nmatch").size(), 0u);  // lines hold no line feed
  // A fraction, a negative, a string and 1e3 are all refused; the last is integral but stored as a
  // floating-point number.
  for (Json bad : {Json(2.5), Json(-1), Json("3"), Json(1e3)}) {
    testing::Invoked r = testing::invoke("grep_workspace", {{"cwd", t.path()}, {"pattern", "x"}, {"maxResults", bad}});
    EXPECT_FALSE(r.ok) << bad.dump();
  }
  // A cwd that names a file counts as a missing directory.
  EXPECT_EQ(call_err("grep_workspace", {{"cwd", t / "many.txt"}, {"pattern", "x"}}),
            "Workspace directory not found: " + (t / "many.txt"));
}

TEST(GrepWorkspace, RelativePathsFromDotAndOneHitPerLine) {
  TempDir t;
  write_file(t / "src/main.ts", "a needle needle\nno\nneedle again\n");
  // A relative cwd resolves against the driver's working folder. Hit paths are relative to cwd
  // with no "./", and a line with two needles gives one hit.
  Json r = call_ok("grep_workspace", {{"cwd", "."}, {"pattern", "NEEDLE"}}, {.cwd = t.path()});
  EXPECT_EQ(hits(r), (std::vector<std::string>{"src/main.ts:1:a needle needle", "src/main.ts:3:needle again"}));
}

TEST(GrepWorkspace, ALimitMetInTheFirstFileStopsThere) {
  TempDir t;
  write_file(t / "only/first.txt", "hit 1\nhit 2\nhit 3\n");
  Json r = grep(t / "only", "hit", 2);
  EXPECT_EQ(hits(r), (std::vector<std::string>{"first.txt:1:hit 1", "first.txt:2:hit 2"}));
}

// The plain one-file-at-a-time walk, written independently, as the reference for order.
std::vector<std::string> reference_walk(const std::string& root, const std::string& needle, std::size_t limit) {
  std::vector<std::string> out;
  static const std::set<std::string> skip = {".git",  "dist",   "venv",        "build",       ".next",
                                             ".venv", "target", "__pycache__", "node_modules"};
  // Visits entries in directory_iterator's order, the folder's own unsorted order, so the search
  // must return hits in that same order.
  std::function<void(const std::filesystem::path&, const std::string&)> walk = [&](const std::filesystem::path& dir,
                                                                                   const std::string& rel) {
    if (out.size() >= limit) return;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      if (out.size() >= limit) return;
      std::string name = e.path().filename().string();
      if (skip.count(name)) continue;
      std::string r = rel.empty() ? name : rel + "/" + name;
      // Checked before is_directory, which follows links; links are never entered.
      if (e.is_symlink()) continue;
      if (e.is_directory()) {
        walk(e.path(), r);
        continue;
      }
      std::string content = testing::read_file(e.path().string());
      std::istringstream in(content);
      int n = 0;
      for (std::string line; std::getline(in, line);) {
        ++n;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The caller passes an already lowered needle. Files here are small and valid UTF-8, so no
        // size or encoding check is needed.
        if (text::to_lower(line).find(needle) != std::string::npos) {
          out.push_back(r + ":" + std::to_string(n) + ":" + text::first_chars(line, 180));
          if (out.size() >= limit) return;
        }
      }
    }
  };
  walk(root, "");
  return out;
}

TEST(GrepWorkspace, ManyFilesComeBackInWalkOrderAtEveryLimit) {
  TempDir t;
  // Enough files for the search to spread over helper threads; hits are uneven so that
  // later files would finish first if order were not restored.
  for (int d = 0; d < 12; ++d)
    for (int f = 0; f < 40; ++f) {
      std::string body;
      // One file in seven has 2000 lines, so the work per file is uneven.
      int lines = (d * 40 + f) % 7 == 0 ? 2000 : 3;
      // Every third line hits, starting at line f % 3, giving different hit counts per file.
      for (int l = 0; l < lines; ++l) body += (l % 3 == f % 3) ? "Some TOKEN here\n" : "plain line\n";
      write_file(t / ("d" + std::to_string(d) + "/sub" + std::to_string(f % 3) + "/f" + std::to_string(f) + ".txt"),
                 body);
    }
  // Limits from 1 to past every hit; the small ones end the results in the middle of a file.
  for (std::size_t limit : {1u, 7u, 100u, 1000u, 5000u, 1000000u}) {
    auto got = hits(grep(t.path(), "token", limit));
    auto want = reference_walk(t.path(), "token", limit);
    ASSERT_EQ(got.size(), want.size()) << "limit " << limit;
    EXPECT_EQ(got, want) << "limit " << limit;
  }
}

// The search as a process of its own whose descriptors are limited to `limit`.
std::vector<std::string> grep_with_descriptors(const std::string& cwd, int limit) {
  process::Options o;
  // The shell lowers its descriptor limit, then execs the driver (passed as $0) with the remaining
  // arguments, so the driver runs under that limit.
  o.argv = {"/bin/sh",
            "-c",
            "ulimit -n " + std::to_string(limit) + " && exec \"$0\" \"$@\"",
            FRIM_INVOKE,
            "grep_workspace",
            Json{{"cwd", cwd}, {"pattern", "needle"}, {"maxResults", 1000000}}.dump()};
  auto r = process::run(o);
  // A failure becomes a one-element result, so the comparison that follows prints the driver's
  // error.
  if (!r || r->status.code != 0) return {"failed: " + (r ? r->err : std::string("not started"))};
  return hits(Json::parse(r->out));
}

TEST(GrepWorkspace, DeepWideAndLoopingTreesUnderALowDescriptorLimit) {
  // Far fewer descriptors than folders: the walk keeps a bounded number open however
  // deep or wide the tree, and follows no link back into itself.
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
  };
  const std::vector<Case> cases = {
      {"deep",
       [](const std::string& root) {
         std::string dir = root;
         // 400 nested folders, far beyond the 64 descriptors allowed.
         for (int level = 0; level < 400; ++level) {
           dir += "/d";
           write_file(dir + "/f.txt", "needle " + std::to_string(level) + "\n");
         }
       }},
      {"deep, with folders and files beside each level's sub-folder",
       [](const std::string& root) {
         std::string dir = root;
         for (int level = 0; level < 150; ++level) {
           dir += "/d";
           for (int i = 0; i < 6; ++i) {
             write_file(dir + "/side" + std::to_string(i) + "/f.txt", "needle side " + std::to_string(level) + "\n");
             write_file(dir + "/f" + std::to_string(i) + ".txt", "needle " + std::to_string(level) + "\n");
           }
         }
       }},
      {"wide",
       [](const std::string& root) {
         for (int i = 0; i < 1500; ++i)
           write_file(root + "/w" + std::to_string(i) + "/sub/f.txt", "a needle\nno\nneedle again\n");
       }},
      {"looping",
       [](const std::string& root) {
         write_file(root + "/a/b/f.txt", "needle\n");
         // Links up, to itself and back into the tree; the reference skips links and finds only
         // a/b/f.txt, so equality shows none of them was followed.
         ASSERT_EQ(::symlink("..", (root + "/a/b/up").c_str()), 0);
         ASSERT_EQ(::symlink(".", (root + "/a/self").c_str()), 0);
         ASSERT_EQ(::symlink("../a", (root + "/a/b/again").c_str()), 0);
       }},
  };
  for (const auto& c : cases) {
    TempDir t;
    c.make(t.path());
    auto want = reference_walk(t.path(), "needle", 1000000);
    ASSERT_FALSE(want.empty()) << c.name;
    EXPECT_EQ(grep_with_descriptors(t.path(), 64), want) << c.name;
  }
}

// The search as a process of its own: its hits, and its peak resident size in KiB.
std::pair<Json, long> grep_with_peak(const std::string& cwd) {
  process::Options o;
  o.argv = {FRIM_INVOKE, "grep_workspace", Json{{"cwd", cwd}, {"pattern", "needle"}, {"maxResults", 1000}}.dump()};
  o.stdin_mode = process::Stdin::Null;
  o.stderr_mode = process::Sink::Null;
  auto child = process::Child::spawn(o);
  if (!child) throw std::runtime_error("cannot start the driver");
  std::string out;
  // All output is read before waiting, so the child never blocks on a full pipe.
  fsio::read_fd(child->stdout_fd(), out);
  int status = 0;
  rusage u{};
  // wait4 gives this child's own usage; ru_maxrss is in KiB on Linux.
  if (::wait4(child->pid(), &status, 0, &u) != child->pid() || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("the search failed");
  return {Json::parse(out), u.ru_maxrss};
}

// What a search holds per level of the tree is small and fixed: a folder 10,000 levels
// deep costs about what 10,000 folders side by side do (a path kept per level made it
// grow with the square of the depth: over 100 MB here, 1 GB at 30,000 levels).
TEST(GrepWorkspace, ADeepTreeCostsNoMoreMemoryThanAWideOne) {
  TempDir t;
  constexpr int kFolders = 10'000;
  auto needle = [](int i) { return "needle " + std::to_string(i) + "\n"; };
  // Made from descriptors: the deep paths are far longer than a path may be.
  UniqueFd deep(::open(t.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_EQ(::mkdirat(deep.get(), "deep", 0755), 0);
  deep.reset(::openat(deep.get(), "deep", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::filesystem::create_directory(t / "wide");
  for (int i = 0; i < kFolders; ++i) {
    ASSERT_EQ(::mkdirat(deep.get(), "d", 0755), 0);
    deep.reset(::openat(deep.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(deep.get(), 0);
    // A file every 1000 levels gives 10 hits; the last sits under 10,000 "d" folders, which is why
    // bottom repeats "d/" 10,000 times.
    if (i % 1000 == 999) {
      UniqueFd f(::openat(deep.get(), "f.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
      ASSERT_EQ(fsio::write_fd(f.get(), needle(i)), 0);
    }
    std::filesystem::create_directory(t / ("wide/w" + std::to_string(i)));
    if (i % 1000 == 999) write_file(t / ("wide/w" + std::to_string(i) + "/f.txt"), needle(i));
  }
  deep.reset();

  auto [deep_hits, deep_peak] = grep_with_peak(t / "deep");
  auto [wide_hits, wide_peak] = grep_with_peak(t / "wide");
  ASSERT_EQ(deep_hits.size(), static_cast<std::size_t>(kFolders / 1000));
  ASSERT_EQ(wide_hits.size(), deep_hits.size());
  std::string bottom;
  for (int i = 0; i < kFolders; ++i) bottom += "d/";
  EXPECT_EQ(deep_hits.back()["file"], bottom + "f.txt");
  EXPECT_EQ(deep_hits.back()["text"], "needle 9999");
  // The deep search may use at most 32 MiB (32 × 1024 KiB) more than the wide one.
  EXPECT_LT(deep_peak, wide_peak + 32 * 1024) << "KiB at their peak: deep " << deep_peak << ", wide " << wide_peak;
  // Removed here: too deep for the temporary folder's own removal by path.
  process::Options rm;
  rm.argv = {"rm", "-rf", t / "deep"};
  ASSERT_TRUE(process::run(rm));
}

TEST(GrepWorkspace, TheReplyIsByteForByteWhatItsRecordsWouldBe) {
  std::string controls;
  for (int c = 1; c < 0x20; ++c) controls += static_cast<char>(c);
  std::string long_line;
  for (int i = 0; i < 180; ++i) long_line += "\xC3\xA9";
  const std::vector<std::pair<const char*, std::vector<GrepMatch>>> cases = {
      {"no hits", {}},
      {"plain", {{"src/a.ts", 1, "const needle = 1;"}, {"b.txt", 22, "needle"}}},
      {"quotes, backslashes and controls",
       {{"dir with \"quotes\"/back\\slash.txt", 3, "\tsay \"needle\" \\n\r" + controls + "\x7f"}}},
      {"UTF-8", {{"\xCE\xBF\xCE\xB4\xCF\x8C\xCF\x82/\xE2\x82\xAC.md", 7, long_line + "\xF0\x9F\x98\x80"}}},
      {"NUL and empty text", {{"nul.txt", 1, std::string("a\0needle", 8)}, {"e.txt", 2, ""}}},
      {"largest line number", {{"f", UINT64_MAX, "x"}}},
      {"text not UTF-8", {{"ok.txt", 1, "fine"}, {"bad\xFF.txt", 2, "bad \xC3"}}},
  };
  for (const auto& [name, matches] : cases) {
    // Both grep_reply and commands::reply take the records by move, so each gets its own copy.
    std::vector<GrepMatch> copy = matches, other = matches;
    Json tree = commands::reply(std::move(other)).value();
    EXPECT_EQ(json_text(grep_reply(std::move(copy))), tree.dump(-1, ' ', false, Json::error_handler_t::replace))
        << name;
  }
  // Text that is not UTF-8 stays a tree of records, which the command table refuses.
  EXPECT_TRUE(grep_reply({{"bad\xFF", 1, "x"}}).is_array());
}

TEST(GrepWorkspace, FindsEveryCaseAtEveryOffsetAndNoNearMiss) {
  TempDir t;
  // Needles at every offset across a few blocks of the search, in mixed case, beside near
  // misses: each non-letter flipped by the bit that tells a letter's cases apart.
  const std::vector<std::string> needles = {"q", "@z", "x`y", "needle", "a_much_longer_needle_than_one_block_holds_x"};
  for (std::size_t k = 0; k < needles.size(); ++k) {
    const std::string& n = needles[k];
    std::string body;
    for (std::size_t off = 0; off < 80; ++off) {
      std::string mixed = n, miss = n;
      for (std::size_t i = 0; i < n.size(); ++i) {
        // Letters are uppercased at alternating positions, with the pattern shifted by the offset.
        if ((i + off) % 2 && n[i] >= 'a' && n[i] <= 'z') mixed[i] = static_cast<char>(n[i] - 32);
        // Non-letters are flipped by 0x20, so "@" becomes "`" and "`" becomes "@"; such a flip
        // must never be treated as a case match.
        if (!(n[i] >= 'a' && n[i] <= 'z')) miss[i] = static_cast<char>(n[i] ^ 0x20);
      }
      // A needle of letters only has no near miss from the flip, so its first letter is bumped
      // instead ("q" becomes "r").
      if (miss == n) miss[0] = static_cast<char>(n[0] + 1);
      body += std::string(off, '.') + miss + "\n";
      body += std::string(off, '-') + mixed + std::string(off % 7, ',') + "\n";
    }
    body += n;  // at the very end, no line feed after it
    write_file(t / ("n" + std::to_string(k) + "/f.txt"), body);
    auto got = hits(grep(t / ("n" + std::to_string(k)), n, 1000));
    auto want = reference_walk(t / ("n" + std::to_string(k)), n, 1000);
    // 80 mixed-case lines plus the final one, each a single hit; no near-miss line may match.
    EXPECT_EQ(got.size(), 81u) << n;
    EXPECT_EQ(got, want) << n;
  }
}

TEST(GrepWorkspace, AFolderSwappedForALinkNeverLeadsOutside) {
  TempDir t;
  const std::string ws = t / "ws";
  for (const char* rel : {"/f.txt", "/sub/f.txt"}) {
    write_file(ws + "/d" + rel, "needle inside\n");
    write_file(t / "outside" + rel, "needle outside\n");
  }
  // "dl" links to a folder outside the workspace whose files read "needle outside".
  ASSERT_EQ(::symlink("../outside", (ws + "/dl").c_str()), 0);

  // While the searches run, "d" keeps trading places with a link to a folder outside.
  std::atomic<bool> stop{false};
  std::atomic<long> swaps{0};
  std::thread swapper([&] {
    const std::string a = ws + "/d", b = ws + "/dl";
    while (!stop.load()) {
      // RENAME_EXCHANGE swaps both names in one step, so "d" is at each moment either the real
      // folder or the link.
      if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
    }
  });
  std::vector<Json> requests;
  for (int i = 0; i < 1000; ++i)
    requests.push_back({{"id", i}, {"cmd", "grep_workspace"}, {"args", {{"cwd", ws}, {"pattern", "needle"}}}});
  auto replies = testing::invoke_many(requests);
  stop = true;
  swapper.join();
  // Enough swaps happened for the searches to have met the race.
  ASSERT_GT(swaps.load(), 100);

  ASSERT_EQ(replies.size(), requests.size());
  std::size_t inside = 0, outside = 0;
  for (const auto& r : replies) {
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    // Each hit is counted by which tree its text came from.
    for (const auto& h : r["reply"]) (h["text"] == "needle outside" ? outside : inside)++;
  }
  EXPECT_EQ(outside, 0u) << "hits read outside the workspace";
  EXPECT_GT(inside, 0u);
}

}  // namespace
}  // namespace frim::workspace
