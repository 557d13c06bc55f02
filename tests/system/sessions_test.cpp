#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <functional>
#include <random>
#include <set>
#include <thread>

#include "../workspace/support.hpp"
#include "system/sessions.hpp"

namespace frim::system {
namespace {

using testing::call_err;
using testing::call_ok;
using testing::TempDir;

// The driver's configuration directory follows XDG_CONFIG_HOME.
struct Config {
  TempDir tmp;
  std::string home = tmp / "xdg/deeper";
  std::string dir = home + "/dev.frim.desktop";
  std::string file = dir + "/frim-sessions.json";
  testing::InvokeOptions opts() const { return {.env = {{"XDG_CONFIG_HOME", home}}}; }
  Json load() const { return call_ok("load_persisted_sessions", Json::object(), opts()); }
  // Through standard input: a long text does not fit in one command-line argument.
  void save(const std::string& data) const {
    auto r =
        testing::invoke_many({{{"id", 1}, {"cmd", "save_persisted_sessions"}, {"args", {{"data", data}}}}}, opts());
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].dump(), R"({"id":1,"ok":true,"reply":null})");
  }
};

// No temporary file of a save is left in the folder.
void expect_no_temporaries(const std::string& dir) {
  for (const auto& e : std::filesystem::directory_iterator(dir))
    EXPECT_FALSE(e.path().filename().string().starts_with("frim-sessions.json.tmp")) << e.path();
}

TEST(PersistedSessions, RoundTripsTextUnchanged) {
  Config c;
  EXPECT_TRUE(c.load().is_null());  // before the first save; the folder does not exist yet
  c.save("[]");
  EXPECT_EQ(c.load(), "[]");
  EXPECT_EQ(testing::read_file(c.file), "[]");
  c.save("");
  EXPECT_EQ(c.load(), "");  // empty text, not null
  const std::string not_json = "{ not json \xE2\x9C\x93\n\ttrailing";
  c.save(not_json);
  EXPECT_EQ(c.load(), not_json);
  EXPECT_EQ(testing::read_file(c.file), not_json);
  expect_no_temporaries(c.dir);
}

TEST(PersistedSessions, StaleTemporaryFileIsReplaced) {
  Config c;
  testing::write_file(c.file + ".tmp", "stale leftovers that are longer than the new text");
  c.save("new");
  EXPECT_EQ(c.load(), "new");
  expect_no_temporaries(c.dir);
}

TEST(PersistedSessions, ReadFailures) {
  Config c;
  testing::write_file(c.file, "ok\xff");
  EXPECT_EQ(call_err("load_persisted_sessions", Json::object(), c.opts()),
            "Could not read sessions file: stream did not contain valid UTF-8");
  std::filesystem::remove(c.file);
  std::filesystem::create_directories(c.file);
  EXPECT_EQ(call_err("load_persisted_sessions", Json::object(), c.opts()),
            "Could not read sessions file: Is a directory (os error 21)");
  EXPECT_EQ(load_persisted_sessions("").error(), "Could not resolve config dir: no configuration directory is known");
  EXPECT_EQ(save_persisted_sessions("", "x").error(),
            "Could not resolve config dir: no configuration directory is known");
}

// A file whose content cannot be loaded goes aside under a name of its own, byte for byte, so
// that saves can go on; one that can be loaded, or that cannot be opened at all, stays.
TEST(PersistedSessions, UnreadableContentIsSetAsideNeverOverwritten) {
  const Json set_aside = {{"setAside", true}};
  struct Case {
    const char* what;
    std::string text;
  };
  for (const Case& k :
       {Case{"does not parse", "[{\"id\": \"s\", "}, Case{"not UTF-8, nor a list once mended", "[\"ok\xff\""},
        Case{"not a list", "{\"id\": \"s\"}"}, Case{"empty", ""}}) {
    SCOPED_TRACE(k.what);
    Config c;
    std::vector<std::string> asides;
    // twice within the same second: the second one never takes the first one's name
    for (int round = 0; round < 2; round++) {
      testing::write_file(c.file, k.text);
      Json moved = call_ok("load_persisted_sessions", set_aside, c.opts());
      ASSERT_TRUE(moved.is_string()) << moved.dump();
      std::string aside = moved.get<std::string>();
      EXPECT_TRUE(aside.starts_with(c.file + ".unreadable-")) << aside;
      EXPECT_EQ(testing::read_file(aside), k.text);
      EXPECT_FALSE(std::filesystem::exists(c.file));
      asides.push_back(aside);
    }
    EXPECT_NE(asides[0], asides[1]);
    EXPECT_EQ(testing::read_file(asides[0]), k.text);
    // the run's sessions are saved as usual beside what was set aside
    EXPECT_TRUE(c.load().is_null());
    c.save("[]");
    EXPECT_EQ(c.load(), "[]");
    EXPECT_EQ(testing::read_file(asides[0]), k.text);
    EXPECT_EQ(testing::read_file(asides[1]), k.text);
  }

  Config c;
  // nothing there, or a list: nothing moves
  EXPECT_TRUE(call_ok("load_persisted_sessions", set_aside, c.opts()).is_null());
  c.save("[1]");
  EXPECT_TRUE(call_ok("load_persisted_sessions", set_aside, c.opts()).is_null());
  EXPECT_EQ(c.load(), "[1]");
  std::filesystem::remove(c.file);

  // over the size bound: moved without being read
  {
    int fd = ::open(c.file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 256LL * 1024 * 1024 + 1), 0);
    ::close(fd);
  }
  auto moved = set_aside_persisted_sessions(c.dir);
  ASSERT_TRUE(moved.has_value()) << moved.error();
  ASSERT_TRUE(moved->has_value());
  EXPECT_EQ(std::filesystem::file_size(**moved), 256ull * 1024 * 1024 + 1);
  EXPECT_FALSE(std::filesystem::exists(c.file));
}

// A broken character or a raw control character in a text would hide every session: the file
// goes aside as it was, and the list with each of them replaced by U+FFFD takes its place.
TEST(PersistedSessions, BadBytesAreSetAsideAndTheListMended) {
  const Json set_aside = {{"setAside", true}};
  struct Case {
    const char* what;
    std::string text;
    std::string mended;
  };
  using namespace std::string_literals;
  for (const Case& k : {
           Case{"a byte that is no UTF-8", "[{\"title\": \"caf\xe9\"}, {\"title\": \"ok\"}]",
                "[{\"title\": \"caf\xEF\xBF\xBD\"}, {\"title\": \"ok\"}]"},
           Case{"a cut character", "[\"a\xe2\x82\", \"b\"]", "[\"a\xEF\xBF\xBD\", \"b\"]"},
           Case{"a raw NUL in a title", "[{\"title\": \"a\0b\"}, 1]"s, "[{\"title\": \"a\xEF\xBF\xBD\x62\"}, 1]"},
           Case{"a raw tab beside an escaped quote", "[\"\\\"\tx\"]", "[\"\\\"\xEF\xBF\xBDx\"]"},
       }) {
    SCOPED_TRACE(k.what);
    Config c;
    testing::write_file(c.file, k.text);
    Json moved = call_ok("load_persisted_sessions", set_aside, c.opts());
    ASSERT_TRUE(moved.is_string()) << moved.dump();
    EXPECT_EQ(testing::read_file(moved.get<std::string>()), k.text);
    EXPECT_EQ(c.load(), k.mended);
    EXPECT_TRUE(Json::parse(c.load().get<std::string>()).is_array());
  }
}

// Something that is no file where the sessions file goes would stop every save of the run:
// it is moved aside as it is (never opened, so a pipe cannot hold the load), and saves go on.
TEST(PersistedSessions, WhatIsNoFileIsSetAsideAsItIs) {
  const Json set_aside = {{"setAside", true}};
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
    std::function<bool(const std::filesystem::path&)> still;
  };
  namespace fs = std::filesystem;
  const Case cases[] = {
      {"a folder with a file in it", [](const std::string& p) { testing::write_file(p + "/keep.txt", "kept"); },
       [](const fs::path& p) { return fs::is_directory(fs::symlink_status(p)) && fs::exists(p / "keep.txt"); }},
      {"an empty folder", [](const std::string& p) { fs::create_directories(p); },
       [](const fs::path& p) { return fs::is_directory(fs::symlink_status(p)); }},
      {"a pipe", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       [](const fs::path& p) { return fs::is_fifo(fs::symlink_status(p)); }},
      {"a link to a device", [](const std::string& p) { fs::create_symlink("/dev/zero", p); },
       [](const fs::path& p) { return fs::is_symlink(fs::symlink_status(p)) && fs::read_symlink(p) == "/dev/zero"; }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Config c;
    fs::create_directories(c.dir);
    k.make(c.file);
    EXPECT_TRUE(
        call_err("load_persisted_sessions", Json::object(), c.opts()).starts_with("Could not read sessions file: "));
    Json moved = call_ok("load_persisted_sessions", set_aside, c.opts());
    ASSERT_TRUE(moved.is_string()) << moved.dump();
    const std::string aside = moved.get<std::string>();
    EXPECT_TRUE(aside.starts_with(c.file + ".unreadable-")) << aside;
    EXPECT_TRUE(k.still(aside));
    EXPECT_FALSE(fs::exists(fs::symlink_status(c.file)));
    // the run's sessions are saved as usual beside what was set aside
    c.save("[]");
    EXPECT_EQ(c.load(), "[]");
    EXPECT_TRUE(k.still(aside));
    expect_no_temporaries(c.dir);
  }
}

// A temporary file that cannot be written is the file-size limit's test below.
TEST(PersistedSessions, FailedSaveKeepsWhatWasThere) {
  Config c;
  c.save("good");
  // The rename fails (a folder sits where the file goes): nothing there is removed, the
  // temporary file goes, and the system's error is reported.
  std::filesystem::remove(c.file);
  testing::write_file(c.file + "/keep.txt", "kept");
  EXPECT_EQ(call_err("save_persisted_sessions", {{"data", "bad"}}, c.opts()), "Is a directory (os error 21)");
  EXPECT_EQ(testing::read_file(c.file + "/keep.txt"), "kept");
  expect_no_temporaries(c.dir);

  // A configuration directory that cannot be created.
  Config blocked;
  testing::write_file(blocked.home, "a file where the folder goes");
  EXPECT_EQ(call_err("save_persisted_sessions", {{"data", "x"}}, blocked.opts()), "Not a directory (os error 20)");
}

// The driver started by bash under `ulimit -f` (in blocks of 1 KiB), one request on
// standard input.
struct Limited {
  std::optional<int> code, signal;
  std::string out, err;
};
Limited invoke_under_file_limit(int blocks, const Json& request, const testing::InvokeOptions& o) {
  process::Options opts;
  opts.argv = {"bash", "-c", "ulimit -f " + std::to_string(blocks) + " && exec \"$0\" --stdin", FRIM_INVOKE};
  opts.env_set = o.env;
  opts.stdin_mode = process::Stdin::Pipe;
  auto out = process::run(opts, {.stdin_data = request.dump() + "\n"});
  if (!out) throw std::runtime_error("cannot start the driver");
  return {out->status.code, out->status.signal, out->out, out->err};
}

TEST(PersistedSessions, FileSizeLimitFailsTheSaveNotTheProcess) {
  Config c;
  c.save("good");
  const std::string big(64 * 1024, 'x');
  auto r =
      invoke_under_file_limit(8, {{"id", 1}, {"cmd", "save_persisted_sessions"}, {"args", {{"data", big}}}}, c.opts());
  EXPECT_EQ(r.signal, std::nullopt) << "the driver was killed by signal " << r.signal.value_or(0);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, R"x({"id":1,"ok":false,"error":"File too large (os error 27)"})x"
                   "\n");
  EXPECT_EQ(c.load(), "good");
  expect_no_temporaries(c.dir);

  // The same holds for a workspace file.
  TempDir ws;
  auto w = invoke_under_file_limit(8,
                                   {{"id", 2},
                                    {"cmd", "write_workspace_file"},
                                    {"args", {{"workspaceRoot", ws.path()}, {"path", "big.txt"}, {"content", big}}}},
                                   {});
  EXPECT_EQ(w.signal, std::nullopt);
  EXPECT_EQ(w.out, R"x({"id":2,"ok":false,"error":"File too large (os error 27)"})x"
                   "\n");
}

TEST(PersistedSessions, OversizedOrSpecialFilesAreRefusedNotRead) {
  Config c;
  std::filesystem::create_directories(c.dir);
  // What a crash can leave behind: a huge file of NUL bytes (sparse, so it costs no disk).
  {
    int fd = ::open(c.file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 256LL * 1024 * 1024 + 1), 0);
    ::close(fd);
  }
  // Called here rather than through the driver: on failure the text would be 256 MiB.
  auto loaded = load_persisted_sessions(c.dir);
  ASSERT_FALSE(loaded.has_value()) << "read " << (loaded && *loaded ? (*loaded)->size() : 0) << " bytes";
  EXPECT_EQ(loaded.error(), "Could not read sessions file: the file is larger than 256 MiB (268435457 bytes)");
  // Exactly at the bound it is still read.
  ASSERT_EQ(::truncate(c.file.c_str(), 256LL * 1024 * 1024), 0);
  loaded = load_persisted_sessions(c.dir);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ((*loaded)->size(), 256u * 1024 * 1024);
  loaded = {};

  // A pipe or a device is not a sessions file, even when it would answer "".
  std::filesystem::remove(c.file);
  ASSERT_EQ(::mkfifo(c.file.c_str(), 0600), 0);
  EXPECT_EQ(call_err("load_persisted_sessions", Json::object(), c.opts()),
            "Could not read sessions file: not a regular file");
  std::filesystem::remove(c.file);
  ASSERT_EQ(::symlink("/dev/null", c.file.c_str()), 0);
  EXPECT_EQ(call_err("load_persisted_sessions", Json::object(), c.opts()),
            "Could not read sessions file: not a regular file");
}

std::string saved_text(int n) {
  // Large enough that writing it takes a while; every one distinct and self-describing.
  return "{\"n\":" + std::to_string(n) + ",\"pad\":\"" +
         std::string(300'000 + (n % 7) * 1'000'000, static_cast<char>('a' + n % 26)) + "\"}";
}

bool is_whole_saved_text(const std::string& s) {
  if (!s.starts_with("{\"n\":")) return false;
  int n = std::atoi(s.c_str() + 5);
  return s == saved_text(n);
}

TEST(PersistedSessions, ConcurrentSavesAndLoadsSeeWholeTexts) {
  Config c;
  c.save(saved_text(0));
  std::vector<Json> requests;
  for (int i = 1; i <= 24; ++i) {
    requests.push_back({{"id", i}, {"cmd", "save_persisted_sessions"}, {"args", {{"data", saved_text(i)}}}});
    requests.push_back({{"id", -i}, {"cmd", "load_persisted_sessions"}, {"args", Json::object()}});
  }
  auto replies = testing::invoke_many(requests, c.opts());
  ASSERT_EQ(replies.size(), requests.size());
  for (const auto& r : replies) {
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump().substr(0, 300);
    if (r["id"].get<int>() < 0) {
      EXPECT_TRUE(is_whole_saved_text(r["reply"].get<std::string>()));
    }
  }
  EXPECT_TRUE(is_whole_saved_text(c.load().get<std::string>()));
  expect_no_temporaries(c.dir);
}

// The crash test's child: this same binary started with FRIM_SESSIONS_CRASH_DIR set saves
// in a loop, before any test runs, until it is killed.
[[maybe_unused]] const bool crash_child = [] {
  const char* dir = std::getenv("FRIM_SESSIONS_CRASH_DIR");
  if (!dir) return false;
  std::vector<std::string> texts;
  for (int n = 1; n <= 8; ++n) texts.push_back(saved_text(n));
  for (std::size_t i = 0;; ++i) (void)save_persisted_sessions(dir, texts[i % texts.size()]);
}();

TEST(PersistedSessions, SurvivesBeingKilledMidSave) {
  Config c;
  c.save(saved_text(0));
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> delay_ms(0, 60);
  std::set<std::string> seen;
  auto inode = [&] {
    struct stat st;
    return ::stat(c.file.c_str(), &st) == 0 ? st.st_ino : 0;
  };
  for (int round = 0; round < 20; ++round) {
    const auto before = inode();
    process::Options o;
    o.argv = {"/proc/self/exe"};
    o.env_set = {{"FRIM_SESSIONS_CRASH_DIR", c.dir}};
    auto child = process::Child::spawn(o);
    ASSERT_TRUE(child.has_value());
    // Once the child has saved (a new file was renamed into place), saves follow one
    // another without pause: a kill from here on lands at a random point inside one.
    for (int i = 0; i < 2000 && inode() == before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(rng)));
    child->kill_tree(SIGKILL);
    child->wait();
    Json loaded = c.load();
    ASSERT_TRUE(loaded.is_string());
    const std::string text = loaded.get<std::string>();
    EXPECT_TRUE(is_whole_saved_text(text)) << "round " << round << ": " << text.size() << " bytes";
    seen.insert(text.substr(0, 12));
  }
  EXPECT_GT(seen.size(), 1u) << "the child never got to save";
}

// A save of one process: a distinct text of a few kilobytes, complete only with its end.
std::string process_text(char who, int n) {
  return std::string("[") + who + std::to_string(n) + std::string(4096 + n * 13, who) + "]";
}

TEST(PersistedSessions, TwoProcessesSavingNeverClobberEachOther) {
  Config c;
  c.save(process_text('a', 0));
  std::vector<Json> a, b;
  for (int i = 1; i <= 300; ++i) {
    a.push_back({{"id", i}, {"cmd", "save_persisted_sessions"}, {"args", {{"data", process_text('a', i)}}}});
    b.push_back({{"id", i}, {"cmd", "save_persisted_sessions"}, {"args", {{"data", process_text('b', i)}}}});
  }
  auto whole = [](const std::string& s) {
    if (s.size() < 3 || (s[1] != 'a' && s[1] != 'b')) return false;
    return s == process_text(s[1], std::atoi(s.c_str() + 2));
  };
  // A reader in a third process' place: every look at the file finds one whole text.
  std::atomic<bool> stop{false};
  std::atomic<int> bad_reads{0}, reads{0};
  std::thread reader([&] {
    while (!stop.load()) {
      std::string s = testing::read_file(c.file);
      ++reads;
      if (!whole(s)) ++bad_reads;
    }
  });
  std::vector<Json> ra, rb;
  std::thread pa([&] { ra = testing::invoke_many(a, c.opts()); });
  std::thread pb([&] { rb = testing::invoke_many(b, c.opts()); });
  pa.join();
  pb.join();
  stop = true;
  reader.join();

  ASSERT_EQ(ra.size(), 300u);
  ASSERT_EQ(rb.size(), 300u);
  int failed = 0;
  for (const auto* replies : {&ra, &rb})
    for (const auto& r : *replies)
      if (!r["ok"].get<bool>()) {
        ++failed;
        ADD_FAILURE() << r.dump();
      }
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(bad_reads.load(), 0) << "of " << reads.load() << " reads";
  EXPECT_TRUE(whole(c.load().get<std::string>()));
  expect_no_temporaries(c.dir);
}

}  // namespace
}  // namespace frim::system
