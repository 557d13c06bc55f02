// Plain requests through the real `curl`: argument checks, the status-marker parse and
// what reaches the server.
#include "net/http.hpp"

#include <gmock/gmock.h>

#include <map>
#include <random>

#include "net_support.hpp"

namespace frim::net_test {
namespace {

using net::Header;
using ::testing::ElementsAre;

TEST(HttpChecks, UrlPrefixIsExactAndUntrimmed) {
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://", true}, {"http://127.0.0.1/x", true}, {"HTTPS://a", false}, {" https://a", false}, {"ftp://a", false},
      {"", false},        {"http:/a", false},           {"https:x", false}};
  for (const auto& c : cases) {
    auto r = net::check_http_url(c.url);
    // The URL is streamed on failure so the failing case can be told apart in the test output.
    EXPECT_EQ(r.has_value(), c.ok) << c.url;
    if (!r) {
      EXPECT_EQ(r.error(), "Only http:// and https:// endpoints are permitted");
    }
  }
}

// Names must be non-empty tokens built only from letters, digits and the listed punctuation.
// Values may be empty or blank but may hold no CR, LF or NUL. Traced from the cases, the error
// quotes only the first bad header's name, even when its value is the fault, and later bad entries
// are never reached.
TEST(HttpChecks, HeaderNamesMustBeTokensAndValuesSingleLine) {
  struct Case {
    std::vector<Header> headers;
    std::string error;  // empty: accepted
  } cases[] = {
      {{}, ""},
      {{{"x-api-key", "k"}, {"Accept", ""}, {"A", "  "}, {"!#$%&'*+-.^_`|~09az", "v"}}, ""},
      {{{"", "v"}}, "Invalid HTTP header ''"},
      {{{"   ", "v"}}, "Invalid HTTP header '   '"},
      {{{"a:b", "v"}}, "Invalid HTTP header 'a:b'"},
      {{{"ok", "v"}, {"bad\n", "v"}, {"", ""}}, "Invalid HTTP header 'bad\n'"},
      {{{"x", "line\r\nInjected: 1"}}, "Invalid HTTP header 'x'"},
      {{{"x", std::string("nul\0cut", 7)}}, "Invalid HTTP header 'x'"},
      // `curl` would read "@name" as a file of headers to load.
      {{{"@/etc/passwd", ""}}, "Invalid HTTP header '@/etc/passwd'"},
      // Not tokens: the request would be malformed or mean something else to `curl`.
      {{{" padded ", "v"}}, "Invalid HTTP header ' padded '"},
      {{{"semi;", "v"}}, "Invalid HTTP header 'semi;'"},
      {{{"na\xc3\xafve", "v"}}, "Invalid HTTP header 'na\xc3\xafve'"},
  };
  for (const auto& c : cases) {
    auto r = net::validate_headers(c.headers);
    // An empty expected error means the whole list must be accepted; the error is printed only if
    // it was refused anyway.
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << r.error();
    } else {
      // ASSERT rather than EXPECT, so r.error() is never read from an accepted result.
      ASSERT_FALSE(r.has_value()) << c.error;
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

// The argv starts with -q so curl reads no configuration file. It limits the first request and
// every redirect to http and https. The caller's options follow unchanged, and it ends with -g and
// the URL so braces and brackets stay literal.
TEST(HttpChecks, CurlArgumentsReadNoConfigAndGlobNothing) {
  // Three headers, including a repeated name and an empty value, still become one "-H @/dev/fd/3"
  // pair, so no header text ever stands in the argument list.
  auto argv = net::curl_argv({"-sS", "--max-time", "30"}, {{"A", "1"}, {"Empty", ""}, {"A", "2"}}, "https://x/{a,b}");
  EXPECT_THAT(argv, ElementsAre("curl", "-q", "--proto", "=http,https", "--proto-redir", "=http,https", "-sS",
                                "--max-time", "30", "-H", "@/dev/fd/3", "-g", "https://x/{a,b}"));
  // With no headers the -H pair is left out entirely, and nothing else moves.
  EXPECT_THAT(
      net::curl_argv({"-sS"}, {}, "https://x/"),
      ElementsAre("curl", "-q", "--proto", "=http,https", "--proto-redir", "=http,https", "-sS", "-g", "https://x/"));
}

TEST(HttpChecks, StatusMarkerParse) {
  using net::MissingMarker;
  // Each case gives curl's standard output and error, the MissingMarker policy, and the expected
  // status, body and error. Here std::nullopt means no error, while "" is an error that is present
  // but empty.
  struct Case {
    std::string out, err;
    MissingMarker missing;
    unsigned status;
    std::string body;
    std::optional<std::string> error;
  } cases[] = {
      {"{\"a\":1}\n__HTTP_STATUS__:200", "", MissingMarker::EmptyError, 200, "{\"a\":1}", std::nullopt},
      {"a\n__HTTP_STATUS__:1\nb\n__HTTP_STATUS__:404", "", MissingMarker::EmptyError, 404, "a\n__HTTP_STATUS__:1\nb",
       std::nullopt},
      {"body\n__HTTP_STATUS__:  201  ", " warn \n", MissingMarker::EmptyError, 201, "body", "warn"},
      {"\n__HTTP_STATUS__:000", "curl: (7) refused\n", MissingMarker::EmptyError, 0, "", "curl: (7) refused"},
      {"x\n__HTTP_STATUS__:abc", "", MissingMarker::EmptyError, 0, "x", std::nullopt},
      {"x\n__HTTP_STATUS__:+302", "", MissingMarker::EmptyError, 302, "x", std::nullopt},
      {"x\n__HTTP_STATUS__:65536", "", MissingMarker::EmptyError, 0, "x", std::nullopt},
      {"x\n__HTTP_STATUS__:65535", "", MissingMarker::EmptyError, 65535, "x", std::nullopt},
      {"x\n__HTTP_STATUS__:", "", MissingMarker::EmptyError, 0, "x", std::nullopt},
      {"ends\n\n__HTTP_STATUS__:200", "", MissingMarker::EmptyError, 200, "ends\n", std::nullopt},
      {"__HTTP_STATUS__:200", "", MissingMarker::EmptyError, 0, "__HTTP_STATUS__:200", ""},
      {"whole output", "", MissingMarker::EmptyError, 0, "whole output", ""},
      {"whole output", "", MissingMarker::FailedWithoutStatus, 0, "whole output", "HTTP request failed without status"},
      {"whole output", "oops", MissingMarker::FailedWithoutStatus, 0, "whole output", "oops"},
      {std::string("bad \xff byte, nul \0 kept\n__HTTP_STATUS__:200", 42), "", MissingMarker::EmptyError, 200,
       std::string("bad \xef\xbf\xbd byte, nul \0 kept", 24), std::nullopt},
  };
  // Traced from the cases, only the last "\n__HTTP_STATUS__:" line counts, so earlier marker lines
  // stay in the body. The value is trimmed and may start with '+'; anything non-numeric, empty or
  // above 65535 gives 0. Trimmed stderr becomes the error. With no marker after a newline, the
  // whole output is the body, and the error is "" under EmptyError or the fixed text under
  // FailedWithoutStatus unless stderr has text. The explicit lengths keep the embedded NUL, and
  // the one invalid byte comes back as three bytes: 22 body bytes become 24.
  for (const auto& c : cases) {
    auto r = net::parse_status_output(c.out, c.err, c.missing);
    EXPECT_EQ(r.status, c.status) << c.out;
    EXPECT_EQ(r.body, c.body) << c.out;
    EXPECT_EQ(r.error, c.error) << c.out;
  }
}

// One fixture server serves every test of the suite. It is created before the first test and
// deleted after the last, so request counts kept by the server add up across tests.
class HttpCommands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new FixtureServer(); }
  static void TearDownTestSuite() { delete server; }
  static FixtureServer* server;
};
FixtureServer* HttpCommands::server = nullptr;

// An HTTP error status is still a successful command. 404 and 500 come back with code 0, their
// status and body, and a null error.
TEST_F(HttpCommands, GetAnswersBodyAndStatus) {
  auto r = invoke("http_get", {{"url", server->url("/json")}, {"headers", Json::array()}});
  ASSERT_EQ(r.code, 0) << r.error;
  // Comparing the dumped reply also pins the key order status, body, error, and shows the body
  // stays a JSON string rather than parsed JSON.
  EXPECT_EQ(r.reply.dump(), R"({"status":200,"body":"{\"ok\":true,\"models\":[\"a\",\"b\"]}","error":null})");

  for (int code : {404, 500}) {
    auto e = invoke("http_get", {{"url", server->url("/status/" + std::to_string(code))}, {"headers", Json::array()}});
    ASSERT_EQ(e.code, 0) << e.error;
    EXPECT_EQ(e.reply["status"], code);
    EXPECT_EQ(e.reply["body"], "status " + std::to_string(code) + " body");
    EXPECT_TRUE(e.reply["error"].is_null());
  }
  // The served body itself holds a marker-like line with 999. The status still comes from the last
  // marker, and the body is returned untouched.
  auto m = invoke("http_get", {{"url", server->url("/marker")}, {"headers", Json::array()}});
  EXPECT_EQ(m.reply["status"], 200);
  EXPECT_EQ(m.reply["body"], "first\n__HTTP_STATUS__:999\nlast");

  // Only the newline before the marker is removed: a body's own trailing newline is kept and none
  // is added to a body without one.
  auto nl = invoke("llm_http_post", {{"url", server->url("/trailingnl")}, {"headers", Json::array()}, {"body", ""}});
  EXPECT_EQ(nl.reply["body"], "ends with newline\n");
  auto nonl = invoke("llm_http_post", {{"url", server->url("/nonl")}, {"headers", Json::array()}, {"body", ""}});
  EXPECT_EQ(nonl.reply["body"], "no newline at end");

  // A provider's 401 is an ordinary answer carrying its body, not a command error.
  auto unauthorized =
      invoke("llm_http_post", {{"url", server->url("/unauthorized")}, {"headers", Json::array()}, {"body", "{}"}});
  EXPECT_EQ(unauthorized.reply.dump(), R"({"status":401,"body":"{\"error\":{\"message\":\"bad key\"}}","error":null})");
}

TEST_F(HttpCommands, BodiesAreCappedAtSixtyFourMebibytes) {
  // 64 << 20 is 67,108,864 bytes.
  constexpr std::size_t kCap = 64u << 20;
  // At the cap the body comes back whole.
  auto fits =
      invoke("http_get", {{"url", server->url("/bigbody?bytes=" + std::to_string(kCap))}, {"headers", Json::array()}});
  ASSERT_EQ(fits.code, 0) << fits.error;
  EXPECT_EQ(fits.reply["status"], 200);
  EXPECT_EQ(fits.reply["body"].get_ref<const std::string&>().size(), kCap);

  // One byte more turns both the GET and the POST into command errors with the same message.
  const std::string over = server->url("/bigbody?bytes=" + std::to_string(kCap + 1));
  auto get = invoke("http_get", {{"url", over}, {"headers", Json::array()}});
  EXPECT_EQ(get.error, "Response body exceeds the 64 MiB limit");
  auto post = invoke("llm_http_post", {{"url", over}, {"headers", Json::array()}, {"body", "{}"}});
  ASSERT_EQ(post.error, "Response body exceeds the 64 MiB limit");

  // A body without end does not grow until `curl`'s time limit: `curl` is ended at the cap.
  const std::string tag = "huge-" + std::to_string(::getpid());
  auto endless = invoke("http_get", {{"url", server->url("/huge?tag=" + tag)}, {"headers", Json::array()}});
  EXPECT_EQ(endless.error, "Response body exceeds the 64 MiB limit");
  // Checked at once, without wait_until, so curl must already be gone when the command returns.
  EXPECT_TRUE(processes_with(tag).empty());
  // The probes keep no more than that either.
  auto mcp = invoke("mcp_probe_server", {{"transport", "http"}, {"command", over}});
  ASSERT_EQ(mcp.code, 0) << mcp.error;
  EXPECT_EQ(mcp.reply["connected"], false);
  EXPECT_EQ(mcp.reply["message"], "Response body exceeds the 64 MiB limit");
}

TEST_F(HttpCommands, RefusedConnectionIsAnAnswerNotAnError) {
  // closed_port gives a port with nothing listening, so curl fails to connect.
  std::string url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
  for (const char* cmd : {"http_get", "llm_http_post"}) {
    Json args = {{"url", url}, {"headers", Json::array()}};
    // Only the post command takes a body; RefusalsComeBeforeAnyRequest shows a missing one is
    // refused.
    if (std::string(cmd) == "llm_http_post") args["body"] = "x";
    auto r = invoke(cmd, args);
    ASSERT_EQ(r.code, 0) << r.error;
    EXPECT_EQ(r.reply["status"], 0) << cmd;
    EXPECT_EQ(r.reply["body"], "") << cmd;
    // curl's exit-7 text arrives in error, with status 0 and an empty body, while the command
    // itself succeeds.
    EXPECT_THAT(r.reply["error"].get<std::string>(), ::testing::StartsWith("curl: (7)")) << cmd;
  }
}

TEST_F(HttpCommands, RefusalsComeBeforeAnyRequest) {
  // This call has both a bad URL and an empty header name. The URL error is the one reported, with
  // code 1, so the URL is checked first and curl never starts.
  auto bad_url = invoke("http_get", {{"url", "HTTPS://x"}, {"headers", Json::array({Json::array({"", "v"})})}});
  EXPECT_EQ(bad_url.code, 1);
  EXPECT_EQ(bad_url.error, "Only http:// and https:// endpoints are permitted");
  auto bad_header =
      invoke("llm_http_post",
             {{"url", server->url("/echo")}, {"headers", Json::array({Json::array({"@x", "1"})})}, {"body", ""}});
  EXPECT_EQ(bad_header.error, "Invalid HTTP header '@x'");
  // A missing body key is refused with an error that names the field.
  auto missing_body = invoke("llm_http_post", {{"url", server->url("/echo")}, {"headers", Json::array()}});
  EXPECT_EQ(missing_body.code, 1);
  EXPECT_THAT(missing_body.error, ::testing::HasSubstr("body"));
}

TEST_F(HttpCommands, HeadersAndBodyArriveExactly) {
  // The body holds a multi-byte character and ends in a newline; bodyLength must still equal
  // body.size() exactly.
  std::string body = "{\"messages\":[\"h\u00e9llo\"]}\n";
  // 200000 × 16 adds 3,200,000 bytes after the JSON prefix.
  for (int i = 0; i < 200000; ++i) body += "0123456789abcdef";  // ~3 MiB: no dead-lock on full pipes
  Json headers = Json::array({Json::array({"X-One", "1"}), Json::array({"X-Empty", ""}), Json::array({"X-One", "2"}),
                              Json::array({"Content-Type", "application/json"})});
  auto r = invoke("llm_http_post", {{"url", server->url("/echo")}, {"headers", headers}, {"body", body}});
  ASSERT_EQ(r.code, 0) << r.error;
  Json echo = Json::parse(r.reply["body"].get<std::string>());
  EXPECT_EQ(echo["method"], "POST");
  EXPECT_EQ(echo["bodyLength"], body.size());
  EXPECT_EQ(echo["body"], body);
  // Only names starting with "X-" are kept, which drops the headers curl adds itself so the order
  // can be compared.
  std::vector<std::pair<std::string, std::string>> seen;
  for (const auto& h : echo["headers"])
    if (h[0].get<std::string>().starts_with("X-")) seen.emplace_back(h[0], h[1]);
  // An empty value is still sent, in its place.
  EXPECT_THAT(seen, ElementsAre(std::pair<std::string, std::string>{"X-One", "1"},
                                std::pair<std::string, std::string>{"X-Empty", ""},
                                std::pair<std::string, std::string>{"X-One", "2"}));

  // GET goes the same header path; the echo must report the method and the exact header pair.
  auto get = invoke("http_get", {{"url", server->url("/echo")},
                                 {"headers", Json::array({Json::array({"Authorization", "Bearer t"})})}});
  Json g = Json::parse(get.reply["body"].get<std::string>());
  EXPECT_EQ(g["method"], "GET");
  EXPECT_THAT(g["headers"].dump(), ::testing::HasSubstr(R"(["Authorization","Bearer t"])"));
}

TEST_F(HttpCommands, UserCurlConfigIsIgnoredAndAddressesAreNotGlobbed) {
  TempDir home;
  // A configuration file that would add a header and send every answer elsewhere.
  home.write(".curlrc",
             "header = \"X-From-Curlrc: yes\"\noutput = \"" + (fs::path(home.path()) / "stolen").string() + "\"\n");
  // HOME and CURL_HOME both point at the temporary directory, so the .curlrc would be found if
  // curl read one.
  Env env{{"HOME", home.path()}, {"CURL_HOME", home.path()}};
  auto r = invoke("http_get", {{"url", server->url("/echo")}, {"headers", Json::array()}}, env);
  ASSERT_EQ(r.code, 0) << r.error;
  EXPECT_EQ(r.reply["status"], 200);
  EXPECT_THAT(r.reply["body"].get<std::string>(), ::testing::Not(::testing::HasSubstr("X-From-Curlrc")));
  // Neither the extra header nor the output file appears, which shows the configuration was never
  // read.
  EXPECT_FALSE(fs::exists(fs::path(home.path()) / "stolen"));

  // Unexpanded, the literal path is requested once and the fixture answers 404.
  auto globbed = invoke("http_get", {{"url", server->url("/glob{a,b}[1-3]")}, {"headers", Json::array()}});
  ASSERT_EQ(globbed.code, 0) << globbed.error;
  EXPECT_EQ(globbed.reply["status"], 404);
  // /count reports hits per path on the shared server. Summing every /glob entry must give 1, so
  // no other test in this suite may request a /glob path.
  auto counts = invoke("http_get", {{"url", server->url("/count")}, {"headers", Json::array()}});
  Json c = Json::parse(counts.reply["body"].get<std::string>());
  int glob_requests = 0;
  for (auto& [path, n] : c.items())
    if (path.starts_with("/glob")) glob_requests += n.get<int>();
  EXPECT_EQ(glob_requests, 1) << c.dump();
}

// Any local user can read every process's arguments: a provider's key must reach the
// server without ever standing in one, for model listings, plain posts and streams alike.
TEST_F(HttpCommands, ProviderKeysNeverShowInAnyProcessArguments) {
  // The pid and a random number make the keys and the tag unique, so argument scans match only
  // this run's processes.
  const std::string id = std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}());
  const std::string bearer = "sk-bearer-" + id, api_key = "sk-apikey-" + id;
  // The slow endpoint holds each request for 3000 ms, long enough to scan process arguments while
  // every curl is alive.
  const std::string url = server->url("/slow?ms=3000&tag=keys-" + id);
  const Json headers = Json::array({Json::array({"authorization", "Bearer " + bearer}),
                                    Json::array({"x-api-key", api_key}), Json::array({"X-Empty", ""})});
  struct Case {
    std::string cmd;
    Json args;
  } cases[] = {
      {"http_get", {{"url", url}, {"headers", headers}}},
      {"llm_http_post", {{"url", url}, {"headers", headers}, {"body", "{}"}}},
      {"llm_http_stream_post", {{"url", url}, {"headers", headers}, {"body", "{}"}, {"streamKey", "keys"}}},
  };
  Session s;
  // All three requests are sent on one session before any answer is read, so they wait on the
  // server at the same time.
  for (std::size_t i = 0; i < std::size(cases); ++i) s.send(static_cast<int>(i), cases[i].cmd, cases[i].args);
  // Every request is waiting for the slow server now.
  ASSERT_TRUE(wait_until([&] { return processes_with("keys-" + id).size() == std::size(cases); }, 10s));
  for (const auto& key : {bearer, api_key}) EXPECT_THAT(processes_with(key), ::testing::IsEmpty()) << key;
  // Recounting shows the key scan ran while all three requests were still alive, not after they
  // ended.
  ASSERT_EQ(processes_with("keys-" + id).size(), std::size(cases)) << "the scan ran after the requests";

  // And the headers reach the server, in order.
  std::map<int, std::string> bodies;
  // finish yields the session's remaining messages. Streamed line events are joined into the body
  // of case 2, while object replies store their body under their own id.
  for (const auto& j : s.finish()) {
    if (j.contains("event") && j["payload"]["kind"] == "line" && j["payload"]["line"] != "")
      bodies[2] += j["payload"]["line"];
    if (j.contains("reply") && j["reply"].is_object()) bodies[j["id"].get<int>()] = j["reply"]["body"];
  }
  ASSERT_EQ(bodies.size(), std::size(cases));
  for (const auto& [i, body] : bodies) {
    std::vector<Json> sent;
    const Json echo = Json::parse(body);
    // Headers curl adds itself (Host, User-Agent, Accept, Content-*) are skipped. What remains
    // must equal the three sent, in order, the empty one included.
    for (const auto& h : echo["headers"])
      if (h[0] != "Host" && h[0] != "User-Agent" && h[0] != "Accept" &&
          !h[0].get<std::string>().starts_with("Content-"))
        sent.push_back(h);
    EXPECT_EQ(Json(sent), headers) << cases[i].cmd;
  }
}

TEST_F(HttpCommands, CurlMissingOrSilent) {
  TempDir bin;
  // With only an empty directory on PATH, curl cannot be found, and the command error quotes the
  // OS error text.
  Env no_curl{{"PATH", bin.path()}};
  auto missing = invoke("http_get", {{"url", server->url("/json")}, {"headers", Json::array()}}, no_curl);
  EXPECT_EQ(missing.error, "Failed to launch curl: No such file or directory (os error 2)");
  auto missing_post =
      invoke("llm_http_post", {{"url", server->url("/json")}, {"headers", Json::array()}, {"body", ""}}, no_curl);
  EXPECT_EQ(missing_post.error, "Failed to launch curl: No such file or directory (os error 2)");

  // A `curl` that prints a body but no status marker and nothing on standard error.
  bin.write("curl", "#!/bin/sh\ncat >/dev/null 2>&1\nprintf 'partial'\nexit 56\n", true);
  Env fake{{"PATH", bin.path() + ":/usr/bin:/bin"}};
  auto get = invoke("http_get", {{"url", server->url("/json")}, {"headers", Json::array()}}, fake);
  // Same output, different policies: GET gives an empty error string, while POST gives the fixed
  // "failed without status" text; both have status 0.
  EXPECT_EQ(get.reply.dump(), R"({"status":0,"body":"partial","error":""})");
  auto post = invoke("llm_http_post", {{"url", server->url("/json")}, {"headers", Json::array()}, {"body", "b"}}, fake);
  EXPECT_EQ(post.reply.dump(), R"({"status":0,"body":"partial","error":"HTTP request failed without status"})");
}

}  // namespace
}  // namespace frim::net_test
