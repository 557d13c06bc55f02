// Streamed requests through the real `curl`: the events, their order and shapes, the
// reply after the end, cancellation and the registry, all in one driver process.
#include <gmock/gmock.h>

#include <map>

#include "net_support.hpp"

namespace frim::net_test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::StartsWith;

// Fixture for the stream tests. One fixture server is shared by every test in the suite; it is
// started before the first test and deleted after the last.
class Streams : public ::testing::Test {
 protected:
  // Runs once before the suite's first test. The FixtureServer constructor waits up to 15 s for
  // the server to print its port and throws if it does not.
  static void SetUpTestSuite() { server = new FixtureServer(); }
  // Deleting the server closes its standard input, kills its process tree and waits for it to
  // exit.
  static void TearDownTestSuite() { delete server; }
  static FixtureServer* server;

  static Json stream_args(const std::string& path, const std::string& key, const std::string& body = "{}") {
    return {{"url", server->url(path)}, {"headers", Json::array()}, {"body", body}, {"streamKey", key}};
  }
};
// Stays null until SetUpTestSuite runs, so stream_args works only inside a test of this suite.
FixtureServer* Streams::server = nullptr;

// Turns each event into its dumped text, so whole event sequences can be compared as strings and a
// mismatch prints in readable form.
std::vector<std::string> dumps(const std::vector<Json>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.dump());
  return out;
}

// The dumped form of an expected line event. Comparisons are on text, so this must match the
// driver's dump byte for byte, key order included.
std::string line_event(const std::string& key, const std::string& line) {
  return Json({{"key", key}, {"kind", "line"}, {"line", line}}).dump();
}

TEST_F(Streams, AnthropicEventStreamIsRelayedLineForLineThenStatusThenEnd) {
  auto r = invoke("llm_http_stream_post", stream_args("/anthropic", "anthropic-1"));
  ASSERT_EQ(r.code, 0) << r.error;
  // A stream call replies with null; everything it carries arrives as events.
  EXPECT_TRUE(r.reply.is_null());
  // The reply is the very last line, right after the end event.
  ASSERT_GE(r.lines.size(), 2u);
  // The reply is the last output line, and the end event is the line just before it.
  EXPECT_TRUE(r.lines.back().contains("reply"));
  EXPECT_EQ(r.lines[r.lines.size() - 2]["payload"]["kind"], "end");

  std::vector<std::string> expected;
  // Each server-sent event turns into three line events: the "event:" line, the "data:" line and
  // the blank separator line.
  auto add = [&](const std::string& name, const std::string& data) {
    expected.push_back(line_event("anthropic-1", "event: " + name));
    expected.push_back(line_event("anthropic-1", "data: " + data));
    expected.push_back(line_event("anthropic-1", ""));
  };
  add("message_start", R"({"type":"message_start","message":{"id":"msg_1","role":"assistant"}})");
  add("content_block_start", R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})");
  add("content_block_delta",
      R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hello"}})");
  add("content_block_delta",
      R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":" w\u00f6rld \u2603"}})");
  add("content_block_stop", R"({"type":"content_block_stop","index":0})");
  add("message_stop", R"({"type":"message_stop"})");
  // The write-out starts with a line feed: one more blank line, then the status.
  expected.push_back(line_event("anthropic-1", ""));
  // The status code is a string taken from curl's write-out, not a number.
  expected.push_back(R"({"code":"200","key":"anthropic-1","kind":"status"})");
  // A normal end: not cancelled, exit code 0, empty stderr, and no "error" field.
  expected.push_back(R"({"cancelled":false,"exitCode":0,"key":"anthropic-1","kind":"end","stderr":""})");
  EXPECT_THAT(dumps(r.events), ElementsAreArray(expected));
}

TEST_F(Streams, OpenAiChunksLoseTheirCarriageReturns) {
  auto r = invoke("llm_http_stream_post", stream_args("/openai", "o"));
  ASSERT_EQ(r.code, 0) << r.error;
  std::vector<std::string> lines;
  for (const auto& e : r.events)
    if (e["kind"] == "line") lines.push_back(e["line"]);
  // Nine lines in all. Indices 6 to 8 are "data: [DONE]", its blank separator, and the extra blank
  // line that comes from the write-out's leading line feed.
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0],
            R"(data: {"id":"c1","object":"chat.completion.chunk","choices":[{"index":0,"delta":{"content":"Hel"}}]})");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[6], "data: [DONE]");
  EXPECT_EQ(lines[7], "");
  EXPECT_EQ(lines[8], "");
}

TEST_F(Streams, MarkerLinesNulsAndBareCarriageReturns) {
  auto r = invoke("llm_http_stream_post", stream_args("/special", "s"));
  ASSERT_EQ(r.code, 0) << r.error;
  // Body lines that hold the status marker come out as status events: one with code "201", and one
  // with an empty code when the line is only the marker. After those come the plain lines, the
  // trailing blanks and the real 200 status.
  EXPECT_THAT(
      dumps(r.events),
      ElementsAre(R"({"code":"201","key":"s","kind":"status"})",  // a body line holding the marker
                  R"({"code":"","key":"s","kind":"status"})",     // exactly the 16 marker characters
                  line_event("s", "plain"), line_event("s", std::string("nul\0inside", 10)), line_event("s", "cr\rmid"),
                  line_event("s", ""), line_event("s", ""), R"({"code":"200","key":"s","kind":"status"})",
                  R"({"cancelled":false,"exitCode":0,"key":"s","kind":"end","stderr":""})"));
}

TEST_F(Streams, HttpErrorsAndRefusedConnectionsEndNormally) {
  // An HTTP error status is not a failure of the stream: the body line, the status "404" and a
  // normal end are relayed as usual.
  auto e404 = invoke("llm_http_stream_post", stream_args("/status/404", "e"));
  EXPECT_THAT(dumps(e404.events),
              ElementsAre(line_event("e", "status 404 body"), R"({"code":"404","key":"e","kind":"status"})",
                          R"({"cancelled":false,"exitCode":0,"key":"e","kind":"end","stderr":""})"));

  Json args = stream_args("/", "r");
  // closed_port binds and closes a loopback socket, so nothing listens on that port and the
  // connection is refused.
  args["url"] = "http://127.0.0.1:" + std::to_string(closed_port()) + "/v1/messages";
  auto refused = invoke("llm_http_stream_post", args);
  ASSERT_EQ(refused.code, 0);
  // No body: the write-out's own line feed gives one blank line before the status.
  ASSERT_EQ(refused.events.size(), 3u);
  EXPECT_EQ(refused.events[0].dump(), line_event("r", ""));
  EXPECT_EQ(refused.events[1].dump(), R"({"code":"000","key":"r","kind":"status"})");
  // curl's own exit code 7 is passed on in the end event. The driver call itself still returns
  // code 0.
  EXPECT_EQ(refused.events[2]["exitCode"], 7);
  EXPECT_EQ(refused.events[2]["cancelled"], false);
  EXPECT_THAT(refused.events[2]["stderr"].get<std::string>(), StartsWith("curl: (7)"));
}

// Requests that fail validation produce an error and no events at all. The cases are a non-http(s)
// scheme, a header value containing a line feed, and a missing streamKey.
TEST_F(Streams, RefusedRequestsSendNoEvents) {
  auto bad_url = invoke("llm_http_stream_post",
                        {{"url", "file:///etc/passwd"}, {"headers", Json::array()}, {"body", ""}, {"streamKey", "k"}});
  EXPECT_EQ(bad_url.error, "Only http:// and https:// endpoints are permitted");
  EXPECT_TRUE(bad_url.events.empty());
  Json bad_header = stream_args("/anthropic", "k");
  // Headers are given as an array of [name, value] pairs.
  bad_header["headers"] = Json::array({Json::array({"x-api-key", "a\nb"})});
  auto h = invoke("llm_http_stream_post", bad_header);
  EXPECT_EQ(h.error, "Invalid HTTP header 'x-api-key'");
  EXPECT_TRUE(h.events.empty());
  auto no_key =
      invoke("llm_http_stream_post", {{"url", server->url("/anthropic")}, {"headers", Json::array()}, {"body", ""}});
  EXPECT_THAT(no_key.error, ::testing::HasSubstr("streamKey"));
  EXPECT_TRUE(no_key.events.empty());
}

TEST_F(Streams, CurlThatCannotStartGivesOneErrorEnd) {
  TempDir empty;
  // Setting PATH to an empty directory means curl cannot be found. The failure arrives as a single
  // end event that carries "error" in place of exitCode, cancelled and stderr.
  auto r = invoke("llm_http_stream_post", stream_args("/anthropic", "nocurl"), {{"PATH", empty.path()}});
  ASSERT_EQ(r.code, 0) << r.error;
  EXPECT_TRUE(r.reply.is_null());
  EXPECT_THAT(
      dumps(r.events),
      ElementsAre(
          R"j({"error":"Failed to launch curl: No such file or directory (os error 2)","key":"nocurl","kind":"end"})j"));
}

// Replies seen while waiting for others, by id.
std::map<int, std::string> g_replies;

// Reads session output until the reply with `id`, handing every event to `on_event`.
Json until_reply(Session& s, int id, const std::function<void(const Json&)>& on_event = {}) {
  // Hands each event's payload to on_event. Every reply, whatever its id, is stored in g_replies,
  // so replies that arrive before the awaited one can still be checked later.
  for (;;) {
    Json j = s.next(30s);
    // Null means 30 s passed without a line, or the driver's output ended. The caller receives the
    // null.
    if (j.is_null()) return j;
    if (j.contains("event")) {
      if (on_event) on_event(j["payload"]);
      continue;
    }
    g_replies[j["id"].get<int>()] = j.dump();
    if (j["id"] == id) return j;
  }
}

// Waits for the next event of the session.
Json next_event(Session& s) {
  // Reply lines met here are skipped and are not stored in g_replies.
  for (;;) {
    Json j = s.next(30s);
    if (j.is_null() || j.contains("event")) return j.is_null() ? j : j["payload"];
  }
}

TEST_F(Streams, CancelStopsTheStreamAndItsCurl) {
  g_replies.clear();
  // The pid goes into the URL and so into curl's command line. This lets processes_with match only
  // the curl started by this run.
  const std::string tag = "cancel-" + std::to_string(::getpid());
  Session s;
  s.send(1, "llm_http_stream_post", stream_args("/forever?tag=" + tag, "c1"));
  Json first = next_event(s);
  ASSERT_EQ(first.dump(), line_event("c1", "tick 0"));
  // The first line proves the stream is live, and exactly one curl carries the tag.
  ASSERT_EQ(processes_with(tag).size(), 1u);

  s.send(2, "llm_http_stream_cancel", {{"streamKey", "c1"}});
  std::vector<Json> events;
  std::optional<Json> cancel_reply;
  // The cancel's reply (id 2) may arrive before the post's reply (id 1); until_reply keeps it in
  // g_replies.
  Json reply = until_reply(s, 1, [&](const Json& e) { events.push_back(e); });
  ASSERT_FALSE(reply.is_null());
  EXPECT_EQ(reply.dump(), R"({"id":1,"ok":true,"reply":null})");
  ASSERT_FALSE(events.empty());
  // A cancelled stream ends with exitCode -1 and cancelled set to true.
  EXPECT_EQ(events.back().dump(), R"({"cancelled":true,"exitCode":-1,"key":"c1","kind":"end","stderr":""})");
  // Every event before the end is a line event: a cancel produces no status event.
  for (std::size_t i = 0; i + 1 < events.size(); ++i) EXPECT_EQ(events[i]["kind"], "line");
  EXPECT_TRUE(processes_with(tag).empty());

  // The key is gone now; so is one that never existed.
  s.send(3, "llm_http_stream_cancel", {{"streamKey", "c1"}});
  s.send(4, "llm_http_stream_cancel", {{"streamKey", "never-used"}});
  // finish closes standard input and collects the replies still pending, including those for ids 3
  // and 4.
  for (const auto& j : s.finish())
    if (j.contains("id")) g_replies[j["id"].get<int>()] = j.dump();
  // Cancelling a live key answers true. A key already removed, or one never used, answers false.
  EXPECT_EQ(g_replies[2], R"({"id":2,"ok":true,"reply":true})");
  EXPECT_EQ(g_replies[3], R"({"id":3,"ok":true,"reply":false})");
  EXPECT_EQ(g_replies[4], R"({"id":4,"ok":true,"reply":false})");
}

TEST_F(Streams, UnreadableLineStopsRelayingAndEndsCurl) {
  const std::string tag = "badutf8-" + std::to_string(::getpid());
  auto r = invoke("llm_http_stream_post", stream_args("/badutf8?tag=" + tag, "b"));
  ASSERT_EQ(r.code, 0) << r.error;
  // The server keeps the connection open for minutes; the stream must not wait for it.
  EXPECT_THAT(dumps(r.events), ElementsAre(line_event("b", "good line"),
                                           R"({"cancelled":false,"exitCode":-1,"key":"b","kind":"end","stderr":""})"));
  EXPECT_TRUE(processes_with(tag).empty());
}

TEST_F(Streams, LinesAreCappedAtSixteenMebibytes) {
  // 16 << 20 is 16,777,216 bytes.
  constexpr std::size_t kCap = 16u << 20;
  // A line of exactly the cap is relayed whole.
  auto r = invoke("llm_http_stream_post", stream_args("/longline?bytes=" + std::to_string(kCap), "fits"));
  ASSERT_EQ(r.code, 0) << r.error;
  ASSERT_GE(r.events.size(), 3u);
  // The relayed line is exactly kCap bytes long and is followed by the server's next line.
  EXPECT_EQ(r.events[0]["line"].get_ref<const std::string&>().size(), kCap);
  EXPECT_EQ(r.events[1].dump(), line_event("fits", "after"));
  EXPECT_EQ(r.events.back()["exitCode"], 0);

  // One byte more fails the stream at once, although the server holds the connection
  // open for minutes: nothing of the line is relayed and `curl` is ended.
  const std::string tag = "longline-" + std::to_string(::getpid());
  r = invoke("llm_http_stream_post",
             stream_args("/longline?hold=1&tag=" + tag + "&bytes=" + std::to_string(kCap + 1), "long"));
  ASSERT_EQ(r.code, 0) << r.error;
  // There are no line or status events; the limit message appears in the end's stderr.
  EXPECT_THAT(
      dumps(r.events),
      ElementsAre(
          R"({"cancelled":false,"exitCode":-1,"key":"long","kind":"end","stderr":"A streamed line exceeds the 16 MiB limit"})"));
  EXPECT_TRUE(processes_with(tag).empty());
}

TEST_F(Streams, ReusedKeyLeavesTheNewerStreamCancellable) {
  g_replies.clear();
  Session s;
  // The older stream, displaced by the newer one under the same key, ends while the newer
  // one still runs.
  s.send(1, "llm_http_stream_post", stream_args("/lines?tag=old&n=5&delay=100", "same"));
  // Waiting for the first old line ensures the older stream is running before the key is reused.
  ASSERT_EQ(next_event(s).dump(), line_event("same", "old 0"));
  const std::string tag = "newer-" + std::to_string(::getpid());
  s.send(2, "llm_http_stream_post", stream_args("/forever?tag=" + tag, "same"));

  bool newer_started = false;
  // While waiting for the older call's reply, its end must report cancelled. The newer stream's
  // first tick may arrive during this wait.
  Json old_reply = until_reply(s, 1, [&](const Json& e) {
    if (e["kind"] == "line" && e["line"] == "tick 0") newer_started = true;
    if (e["kind"] == "end") {
      EXPECT_EQ(e["cancelled"], true);
    }
  });
  ASSERT_FALSE(old_reply.is_null());
  // Reads one more event only when the newer stream's "tick 0" was not already seen.
  ASSERT_TRUE(newer_started || next_event(s)["line"] == "tick 0");

  // The key now refers to the newer stream, so this cancel stops it.
  s.send(3, "llm_http_stream_cancel", {{"streamKey", "same"}});
  std::vector<Json> ends;
  Json newer_reply = until_reply(s, 2, [&](const Json& e) {
    if (e["kind"] == "end") ends.push_back(e);
  });
  ASSERT_FALSE(newer_reply.is_null());
  // Exactly one end arrives while waiting for reply 2: the newer stream's.
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].dump(), R"({"cancelled":true,"exitCode":-1,"key":"same","kind":"end","stderr":""})");
  EXPECT_TRUE(processes_with(tag).empty());
  s.finish();
  EXPECT_EQ(g_replies[3], R"({"id":3,"ok":true,"reply":true})");
}

// Lines from both streams keep coming, so waiting is bounded by a deadline of its own.
Json reply_within(Session& s, int id, std::chrono::milliseconds limit,
                  const std::function<void(const Json&)>& on_event) {
  // Lines from both streams keep coming, so a 30 s wait per read would never time out. The whole
  // wait shares one deadline, and the time left is passed to each read.
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    Json j = s.next(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
    if (j.is_null()) break;
    if (j.contains("event")) {
      on_event(j["payload"]);
      continue;
    }
    g_replies[j["id"].get<int>()] = j.dump();
    if (j["id"] == id) return j;
  }
  return Json(nullptr);
}

TEST_F(Streams, ANewerStreamUnderItsKeyEndsTheOlderOneAsCancelled) {
  g_replies.clear();
  Session s;
  // The pid suffixes make each tag unique to this test process, so processes_with can tell the two
  // curls apart.
  const std::string first = "first-" + std::to_string(::getpid()), second = "second-" + std::to_string(::getpid());
  // Both would run for half an hour.
  s.send(1, "llm_http_stream_post", stream_args("/lines?tag=" + first + "&n=100000&delay=20", "dup"));
  ASSERT_EQ(next_event(s)["line"], first + " 0");
  s.send(2, "llm_http_stream_post", stream_args("/lines?tag=" + second + "&n=100000&delay=20", "dup"));

  // The displaced stream's call answers soon, after an end that says it was cancelled.
  std::vector<Json> ends;
  bool second_started = false;
  auto watch = [&](const Json& e) {
    if (e["kind"] == "end") ends.push_back(e);
    // value with a default is used because status and end events have no "line" field.
    if (e.value("line", "") == second + " 0") second_started = true;
  };
  Json first_reply = reply_within(s, 1, 15s, watch);
  ASSERT_EQ(first_reply.dump(), R"({"id":1,"ok":true,"reply":null})");
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].dump(), R"({"cancelled":true,"exitCode":-1,"key":"dup","kind":"end","stderr":""})");
  // The displaced stream's curl must be gone by the time its call has answered.
  EXPECT_TRUE(processes_with(first).empty()) << "the displaced stream's curl outlived its call";
  EXPECT_EQ(processes_with(second).size(), 1u);

  // The cancel under the key stops the stream that holds it now.
  while (!second_started) {
    Json e = next_event(s);
    ASSERT_FALSE(e.is_null());
    watch(e);
  }
  s.send(3, "llm_http_stream_cancel", {{"streamKey", "dup"}});
  Json second_reply = reply_within(s, 2, 15s, watch);
  ASSERT_EQ(second_reply.dump(), R"({"id":2,"ok":true,"reply":null})");
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends[1].dump(), R"({"cancelled":true,"exitCode":-1,"key":"dup","kind":"end","stderr":""})");
  EXPECT_TRUE(processes_with(second).empty());
  // The cancel removed the key, so a second cancel under it answers false.
  s.send(4, "llm_http_stream_cancel", {{"streamKey", "dup"}});
  for (const auto& j : s.finish())
    if (j.contains("id")) g_replies[j["id"].get<int>()] = j.dump();
  EXPECT_EQ(g_replies[3], R"({"id":3,"ok":true,"reply":true})");
  EXPECT_EQ(g_replies[4], R"({"id":4,"ok":true,"reply":false})");
}

TEST_F(Streams, FiftyStreamsAtOnceEachGetExactlyTheirOwnLines) {
  constexpr int kStreams = 50, kLines = 200;
  Session s;
  // Request id i goes with key "key-i", so each reply can be matched back to its key.
  for (int i = 0; i < kStreams; ++i)
    s.send(i, "llm_http_stream_post",
           stream_args("/lines?tag=S" + std::to_string(i) + "&n=" + std::to_string(kLines) + "&delay=1",
                       "key-" + std::to_string(i)));
  // Standard input is closed at once. The driver is still expected to finish and answer all 50
  // pending calls before it exits, within 120 s.
  auto out = s.finish(120s);
  std::map<std::string, std::vector<Json>> by_key;
  std::map<std::string, int> reply_after_end;
  int replies = 0;
  for (const auto& j : out) {
    if (j.contains("event")) {
      // Events are grouped by key, keeping their arrival order within each key.
      by_key[j["payload"]["key"]].push_back(j["payload"]);
    } else {
      ++replies;
      EXPECT_EQ(j["ok"], true);
      std::string key = "key-" + std::to_string(j["id"].get<int>());
      // Its end event came before its reply.
      ASSERT_FALSE(by_key[key].empty());
      EXPECT_EQ(by_key[key].back()["kind"], "end");
    }
  }
  EXPECT_EQ(replies, kStreams);
  ASSERT_EQ(by_key.size(), static_cast<std::size_t>(kStreams));
  for (int i = 0; i < kStreams; ++i) {
    const auto& events = by_key["key-" + std::to_string(i)];
    // 203 events: 200 lines, then the write-out's blank line, the status and the end.
    ASSERT_EQ(events.size(), static_cast<std::size_t>(kLines + 3)) << i;
    for (int n = 0; n < kLines; ++n)
      ASSERT_EQ(events[n]["line"], "S" + std::to_string(i) + " " + std::to_string(n)) << i;
    EXPECT_EQ(events[kLines]["line"], "");
    EXPECT_EQ(events[kLines + 1]["code"], "200");
    EXPECT_EQ(events[kLines + 2]["exitCode"], 0);
  }
}

}  // namespace
}  // namespace frim::net_test
