/*
 * Tests the command table and how a call is run to its reply: the table's 40 rows and their kinds,
 * exact name matching, and the texts given for worker failures, exhausted memory, unserialisable
 * replies and bad arguments. Most tests build rows here from real command names and local
 * handlers, then run them through call_row or call_row_text. These helpers spin a private GLib
 * main loop until the reply callback has fired, so Pool and Task replies that arrive later are
 * awaited. NullHost gives no window and refuses to open one, so window commands end in an error
 * text.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "commands/table.hpp"

using namespace frim::commands;
using frim::Json;

namespace {

// A host with no windows: every window lookup yields nullptr, events are dropped, and open_window
// always fails with the text that the window_open_new check expects.
class NullHost final : public Host {
 public:
  void emit(const std::string&, const Json&) override {}
  WindowApi* window(const std::string&) override { return nullptr; }
  Status open_window(const WindowSpec&) override { return std::unexpected(std::string("no windows here")); }
  std::filesystem::path config_dir() const override { return "/nonexistent"; }
};

// Runs one call to its reply on a main loop of its own.
Result call_row(const Row& row, const char* payload = "{}") {
  NullHost host;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::optional<Result> got;
  invoke_row(row, host, std::make_shared<Json>(Json::parse(payload)), "", [&](Result r) {
    got = std::move(r);
    g_main_loop_quit(loop);
  });
  // A Main row may already have replied inside invoke_row; running the loop then would wait for a
  // quit that was issued before the run began.
  if (!got) g_main_loop_run(loop);
  g_main_loop_unref(loop);
  // Only the reply callback quits the loop, so got is set once the loop returns.
  return *got;
}

Result throws_runtime(Call&) { throw std::runtime_error("disk on fire"); }
// Throws something that is not a std::exception, to check the catch-all path.
Result throws_other(Call&) { throw 42; }
Result reads_key(Call& c) { return Json(c.args.string("path")); }
Result runs_out_of_memory(Call&) { throw std::bad_alloc(); }
// The 0xff byte is not valid UTF-8, so the reply cannot be serialised to JSON.
Result answers_bad_text(Call&) { return Json::array({Json::object({{"text", std::string("ok \xff")}})}); }

}  // namespace

TEST(Dispatch, FortyCommandsWithTheirKinds) {
  auto all = rows();
  // The kind counts must add up to this total: 13 + 18 + 9 = 40.
  ASSERT_EQ(all.size(), 40u);
  int main = 0, pool = 0, task = 0;
  for (const auto& r : all) {
    // Pointer equality proves the lookup returns the table's own row; a duplicated name would
    // return the first row and fail here for the second.
    EXPECT_EQ(find_row(r.name), &r) << r.name;
    (r.kind == Kind::Main ? main : r.kind == Kind::Pool ? pool : task)++;
  }
  EXPECT_EQ(main, 13);
  EXPECT_EQ(pool, 18);
  EXPECT_EQ(task, 9);
  EXPECT_EQ(find_row("llm_http_stream_cancel")->kind, Kind::Main);
  EXPECT_EQ(find_row("get_system_stats")->kind, Kind::Pool);
  EXPECT_EQ(find_row("ssh_git_file_diff")->kind, Kind::Task);
}

TEST(Dispatch, NamesMatchExactlyAndWhole) {
  // Matching is byte for byte: no case folding, no trimming, no prefix or longer-name match, and
  // the empty name matches nothing.
  for (const char* unknown : {"Window_close", "window_close ", " window_close", "WINDOW_CLOSE", "window_clos",
                              "ssh_read_workspace_file_x",  // 25 bytes
                              "", "window_c", "list_directory\n"}) {
    EXPECT_EQ(find_row(unknown), nullptr) << '"' << unknown << '"';
  }
  EXPECT_NE(find_row("ssh_read_workspace_file"), nullptr);
  EXPECT_EQ(not_found_text("nope"), "command nope not found");
}

// For an unknown name invoke returns false and never calls the reply, so the caller must answer
// with not_found_text itself.
TEST(Dispatch, UnknownNameIsNotHandledAndGetsNoReply) {
  NullHost host;
  bool replied = false;
  EXPECT_FALSE(
      invoke(host, "no_such_command", std::make_shared<Json>(Json::object()), "", [&](Result) { replied = true; }));
  EXPECT_FALSE(replied);
}

TEST(Dispatch, WorkerFailureTexts) {
  // A std::exception from a Pool handler is reported as the fixed prefix plus its what() text.
  const Row pool{"get_system_stats", Kind::Pool, throws_runtime};
  auto r = call_row(pool);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("worker task failed: ")) << r.error();
  EXPECT_NE(r.error().find("disk on fire"), std::string::npos);

  // An exception of any other type still gets the prefix, even though it carries no description.
  const Row odd{"git_workspace_status", Kind::Pool, throws_other};
  r = call_row(odd);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("worker task failed: ")) << r.error();

  // The sessions commands report the failure's description alone.
  const Row sessions{"load_persisted_sessions", Kind::Pool, throws_runtime, true};
  r = call_row(sessions);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().starts_with("worker task failed")) << r.error();
  EXPECT_NE(r.error().find("disk on fire"), std::string::npos);
}

TEST(Dispatch, RunningOutOfMemoryNamesTheCommand) {
  // All three kinds, with the row's fourth field false or true, give the same text naming the
  // command, so bad_alloc is not subject to the sessions rule.
  for (Kind kind : {Kind::Main, Kind::Pool, Kind::Task})
    for (bool bare : {false, true}) {
      const Row row{"edit_workspace_file", kind, runs_out_of_memory, bare};
      auto r = call_row(row);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "Out of memory while running `edit_workspace_file`");
    }
}

TEST(Dispatch, AReplyThatCannotBeSerialisedIsRefusedBeforeItLeaves) {
  // A value that fails to serialise becomes an error naming the command, not a reply sent as it
  // is.
  for (Kind kind : {Kind::Main, Kind::Pool}) {
    const Row row{"grep_workspace", kind, answers_bad_text};
    auto r = call_row(row);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("failed to serialize the reply of `grep_workspace`: ")) << r.error();
  }
}

TEST(Dispatch, ArgumentErrorsAreNotWorkerFailures) {
  for (Kind kind : {Kind::Main, Kind::Pool, Kind::Task}) {
    const Row row{"list_directory", kind, reads_key};
    // A missing required key raises the argument error text, without the worker-failure prefix,
    // for every kind.
    auto r = call_row(row, R"({"other": 1})");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "invalid args `path` for command `list_directory`: missing required key");
    // Keys the handler does not read are ignored.
    r = call_row(row, R"({"path": "/tmp", "other": 1})");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, Json("/tmp"));
  }
}

// Runs one call from a request's text, as the bridge does.
Result call_row_text(const Row& row, std::string body) {
  NullHost host;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::optional<Result> got;
  invoke_row_text(row, host, std::move(body), "", [&](Result r) {
    got = std::move(r);
    g_main_loop_quit(loop);
  });
  if (!got) g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return *got;
}

// A request's text is parsed where the command runs; whatever the kind, the answer is the
// one the parsed value gives, and text that is no JSON object reads as no arguments.
TEST(Dispatch, RequestTextGivesTheAnswersOfItsParsedValue) {
  // A 3 << 20 = 3,145,728-byte string checks that a large body reaches the handler whole.
  const std::string big(3 << 20, 'x');
  for (Kind kind : {Kind::Main, Kind::Pool, Kind::Task}) {
    const Row row{"list_directory", kind, reads_key};
    auto r = call_row_text(row, R"({"path": "/tmp"})");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, Json("/tmp"));
    r = call_row_text(row, R"({"path": ")" + big + R"("})");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->get<std::string>().size(), big.size());
    // Empty text, invalid JSON, an array, a bare string and a truncated object all read as no
    // arguments, so the required `path` is missing.
    for (const char* body : {"", "not json", "[1, 2]", "\"text\"", "{\"path\": "}) {
      r = call_row_text(row, body);
      ASSERT_FALSE(r) << body;
      EXPECT_NE(r.error().find("invalid args `path` for command `list_directory`"), std::string::npos) << r.error();
    }
  }
}

TEST(Dispatch, MainCommandsReplyBeforeTheHandlerReturns) {
  NullHost host;
  bool replied = false;
  // A Main row replies inside invoke, so replied is already true when invoke returns; the reply is
  // an error because NullHost has no window.
  EXPECT_TRUE(invoke(host, "get_window_state", std::make_shared<Json>(Json::object()), "", [&](Result r) {
    replied = true;
    EXPECT_FALSE(r);  // no calling window here
  }));
  EXPECT_TRUE(replied);
}

TEST(Dispatch, ConcurrentPoolCallsReplyInTheOrderTheyFinish) {
  // The slow call finishes only once the fast one has been answered, so the order the
  // replies arrive in is fixed by when each call finished, not by which worker ran first.
  static std::atomic<bool> fast_answered{false};
  // The flag is static so the lambda can reach it without capturing anything.
  const Row slow{"run_shell_command", Kind::Pool, [](Call&) -> Result {
                   while (!fast_answered.load()) g_usleep(1000);
                   return Json("slow");
                 }};
  const Row fast{"run_shell_command", Kind::Pool, [](Call&) -> Result { return Json("fast"); }};
  NullHost host;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::vector<std::string> order;
  auto reply = [&](Result r) {
    order.push_back(r->get<std::string>());
    // Answering the fast call is what releases the slow one; if replies were held back to start
    // order, the slow call would never finish and the test would hang.
    if (order.back() == "fast") fast_answered = true;
    // Both replies are needed before the loop may stop.
    if (order.size() == 2) g_main_loop_quit(loop);
  };
  invoke_row(slow, host, std::make_shared<Json>(Json::object()), "", reply);
  invoke_row(fast, host, std::make_shared<Json>(Json::object()), "", reply);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  EXPECT_EQ(order, (std::vector<std::string>{"fast", "slow"}));
}

TEST(Dispatch, WindowCommandsWithoutAWindowFailWithATextNotACrash) {
  for (const char* name :
       {"window_close", "window_minimize", "window_toggle_maximize", "window_toggle_fullscreen", "get_window_state"}) {
    // With no window these fail with a non-empty text instead of dereferencing the null window.
    auto r = call_row(*find_row(name));
    ASSERT_FALSE(r) << name;
    EXPECT_FALSE(r.error().empty());
  }
  // A number where a string is expected gives an argument error naming `theme`.
  auto r = call_row(*find_row("set_window_theme"), R"({"theme": 3})");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("`theme`"), std::string::npos);
  r = call_row(*find_row("window_open_new"));
  // The host's refusal text is passed back unchanged.
  EXPECT_EQ(r.error(), "no windows here");
}
