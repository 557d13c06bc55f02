#include <gtest/gtest.h>
#include <signal.h>

#include <sys/stat.h>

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
    auto r = testing::invoke_many({{{"id", 1}, {"cmd", "save_persisted_sessions"}, {"args", {{"data", data}}}}}, opts());
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].dump(), R"({"id":1,"ok":true,"reply":null})");
  }
};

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
  EXPECT_FALSE(std::filesystem::exists(c.file + ".tmp"));
}

TEST(PersistedSessions, StaleTemporaryFileIsReplaced) {
  Config c;
  testing::write_file(c.file + ".tmp", "stale leftovers that are longer than the new text");
  c.save("new");
  EXPECT_EQ(c.load(), "new");
  EXPECT_FALSE(std::filesystem::exists(c.file + ".tmp"));
}

TEST(PersistedSessions, ReadFailures) {
  Config c;
  testing::write_file(c.file, "ok\xff");
  EXPECT_EQ(call_err("load_persisted_sessions", Json::object(), c.opts()),
            "Could not read sessions file: stream did not contain valid UTF-8");
  std::filesystem::remove(c.file);
  std::filesystem::create_directories(c.file);
  EXPECT_EQ(call_err("load_persisted_sessions", Json::object(), c.opts()), "Could not read sessions file: Is a directory (os error 21)");
  EXPECT_EQ(load_persisted_sessions("").error(), "Could not resolve config dir: no configuration directory is known");
  EXPECT_EQ(save_persisted_sessions("", "x").error(), "Could not resolve config dir: no configuration directory is known");
}

TEST(PersistedSessions, FailedSaveKeepsWhatWasThere) {
  Config c;
  c.save("good");
  // The temporary file cannot be written: the sessions file is untouched.
  std::filesystem::create_directories(c.file + ".tmp/blocker");
  EXPECT_EQ(call_err("save_persisted_sessions", {{"data", "bad"}}, c.opts()), "Is a directory (os error 21)");
  EXPECT_EQ(c.load(), "good");
  std::filesystem::remove_all(c.file + ".tmp");

  // The rename fails (a folder sits where the file goes): nothing there is removed, the
  // temporary file goes, and the system's error is reported.
  std::filesystem::remove(c.file);
  testing::write_file(c.file + "/keep.txt", "kept");
  EXPECT_EQ(call_err("save_persisted_sessions", {{"data", "bad"}}, c.opts()), "Is a directory (os error 21)");
  EXPECT_EQ(testing::read_file(c.file + "/keep.txt"), "kept");
  EXPECT_FALSE(std::filesystem::exists(c.file + ".tmp"));

  // A configuration directory that cannot be created.
  Config blocked;
  testing::write_file(blocked.home, "a file where the folder goes");
  EXPECT_EQ(call_err("save_persisted_sessions", {{"data", "x"}}, blocked.opts()), "Not a directory (os error 20)");
}

std::string saved_text(int n) {
  // Large enough that writing it takes a while; every one distinct and self-describing.
  return "{\"n\":" + std::to_string(n) + ",\"pad\":\"" + std::string(300'000 + (n % 7) * 1'000'000, static_cast<char>('a' + n % 26)) + "\"}";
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
  EXPECT_FALSE(std::filesystem::exists(c.file + ".tmp"));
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

}  // namespace
}  // namespace frim::system
