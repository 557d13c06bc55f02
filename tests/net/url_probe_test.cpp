// The URL metadata probe against the fixture server: status, frame rule, titles, limits.
#include "net/url_probe.hpp"

#include <gmock/gmock.h>

#include "net_support.hpp"

namespace frim::net_test {
namespace {

// The status comes from the last line that begins with uppercase "HTTP/", so after a redirect the
// final response counts. Lowercase "http/" lines are skipped, as the 404-then-500 case shows. When
// no line yields a number the status is 200. A leading "+", extra spaces around the number and
// bare "\n" endings are all accepted, and an explicit 0 is kept rather than turned into 200.
TEST(UrlProbeRules, FinalStatusOfTheHeaderBlocks) {
  struct Case {
    std::string headers;
    unsigned status;
  } cases[] = {
      {"HTTP/1.1 301 Moved\r\nLocation: /x\r\n\r\nHTTP/2 404\r\n\r\n", 404},
      {"HTTP/1.1 200 OK\r\n\r\n\r\n", 200},
      {"Server: x\r\n", 200},
      {"", 200},
      {"HTTP/1.1\r\n", 200},
      {"HTTP/1.1 abc\r\n", 200},
      {"HTTP/1.1 +503 Busy\n", 503},
      {"http/1.1 404\r\nHTTP/1.0   405   \r\n", 405},
      {"HTTP/1.1 404\r\nhttp/1.1 500\r\n", 404},
      {"HTTP/1.1 0\r\n", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(net::final_status(c.headers), c.status) << c.headers;
}

// Header names and the 'NONE' keyword match in any case. The value must follow a single space,
// though: "X-Frame-Options:DENY" and a doubled space before 'self' do not block. ALLOW-FROM does
// not block either.
TEST(UrlProbeRules, FrameRule) {
  EXPECT_TRUE(net::frame_blocked_by("HTTP/1.1 200\r\nX-FRAME-OPTIONS: SAMEORIGIN\r\n"));
  EXPECT_TRUE(net::frame_blocked_by("content-security-policy: frame-ancestors 'NONE'\r\n"));
  EXPECT_FALSE(net::frame_blocked_by("X-Frame-Options:DENY\r\n"));
  EXPECT_FALSE(net::frame_blocked_by("content-security-policy: frame-ancestors  'self'\r\n"));
  EXPECT_FALSE(net::frame_blocked_by("X-Frame-Options: ALLOW-FROM x\r\n"));
}

// The tag name matches in any case, with attributes, and even as a prefix ("<titlex>"). Whitespace
// runs, including the two-byte sequence in the third case, collapse to one space and are trimmed.
// An unclosed or missing title gives an empty string, and an invalid byte becomes the three-byte
// sequence shown.
TEST(UrlProbeRules, TitleExtraction) {
  // 130 two-byte sequences make 260 bytes; the title is cut to 240 bytes, which is 120 whole
  // sequences, so the cut falls between sequences.
  std::string long_title(130 * 2, '\0');
  for (int i = 0; i < 130; ++i) long_title.replace(i * 2, 2, "\xc3\xa9");
  struct Case {
    std::string page;
    std::string title;
  } cases[] = {
      {"<title>Plain</title>", "Plain"},
      {"<TITLE data-x=1>Keeps Its Case</TiTlE>", "Keeps Its Case"},
      {"<title>\n\t  a \xc2\xa0 b\r\n c  </title>", "a b c"},
      {"<title>" + long_title + "</title>", long_title.substr(0, 240)},
      {"<titlex>odd but found</title>", "odd but found"},
      {"<title>never closed", ""},
      {"<title", ""},
      {"no title", ""},
      {"<title>bad \xff byte</title>", "bad \xef\xbf\xbd byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(net::extract_title(c.page), c.title) << c.page;
}

class UrlProbe : public ::testing::Test {
 protected:
  // A single fixture server serves the whole suite; it is created before the first test and
  // deleted after the last.
  static void SetUpTestSuite() { server = new FixtureServer(); }
  static void TearDownTestSuite() { delete server; }
  static FixtureServer* server;
  // The command answers with code 0 even when the page cannot be reached; failures travel in the
  // reply's "error" field, which each test inspects.
  static Json probe(const std::string& url) {
    auto r = invoke("probe_url_metadata", {{"url", url}});
    EXPECT_EQ(r.code, 0) << r.error;
    return r.reply;
  }
};
FixtureServer* UrlProbe::server = nullptr;

TEST_F(UrlProbe, ReachablePagesWithTitles) {
  struct Case {
    std::string path;
    unsigned status;
    std::string title;  // empty: the address itself
    bool frame_blocked = false;
  } cases[] = {
      {"/title", 200, "Fixture Page"},
      {"/title?kind=spread", 200, "Spread over lines"},
      {"/title?kind=upper", 200, "Upper Case Title"},
      {"/title?kind=none", 200, ""},
      {"/title?kind=empty", 200, ""},
      {"/status/404", 404, ""},
      {"/nohead", 405, "Got By GET"},
      {"/redirect?to=/title", 200, "Fixture Page"},
      {"/redirect?deny=1&to=/title", 200, "Fixture Page", true},
      {"/frame?kind=deny", 200, "", true},
      {"/frame?kind=sameorigin", 200, "", true},
      {"/frame?kind=csp-self", 200, "", true},
      {"/frame?kind=nospace", 200, "", false},
      {"/frame?kind=csp-other", 200, "", false},
  };
  // /nohead reports 405 yet still carries the title a GET returns, so the reported status and the
  // title come from separate requests.
  for (const auto& c : cases) {
    std::string url = server->url(c.path);
    // Surrounding spaces and the tab are trimmed before probing, and the reply's "url" holds the
    // trimmed address.
    Json r = probe("  " + url + "\t");
    EXPECT_EQ(r["url"], url) << c.path;
    EXPECT_EQ(r["reachable"], true) << c.path;
    EXPECT_EQ(r["statusCode"], c.status) << c.path;
    // A page without a usable title, error pages included, gets its own address as the title.
    EXPECT_EQ(r["title"], c.title.empty() ? url : c.title) << c.path;
    EXPECT_EQ(r["frameBlocked"], c.frame_blocked) << c.path;
    EXPECT_TRUE(r["error"].is_null()) << c.path;
  }
  // The long fixture title is cut to 240 bytes by the whole probe, just as extract_title cuts it.
  Json long_title = probe(server->url("/title?kind=long"));
  EXPECT_EQ(long_title["title"].get<std::string>().size(), 240u);  // 120 two-byte characters
}

TEST_F(UrlProbe, ServerErrorsAreUnreachableWithoutTitleRequest) {
  std::string url = server->url("/status/503");
  Json r = probe(url);
  // A 503 answer counts as unreachable, and its title is the address. latencyMs is copied from the
  // reply because it varies from run to run, so the rest of the object, key order included, is
  // compared as one dump.
  EXPECT_EQ(r.dump(), Json({{"url", url},
                            {"reachable", false},
                            {"statusCode", 503},
                            {"title", url},
                            {"frameBlocked", false},
                            {"latencyMs", r["latencyMs"]},
                            {"error", nullptr}})
                          .dump());
}

TEST_F(UrlProbe, TitleRequestReadsAtMost128KiB) {
  // Honoured range: a title beyond the first 131072 bytes is not seen.
  EXPECT_EQ(probe(server->url("/late-title"))["title"], server->url("/late-title"));
  // A server that ignores the range and never stops: the probe still ends, with the
  // title of the first bytes, or without one when it comes too late.
  Json huge = probe(server->url("/huge"));
  EXPECT_EQ(huge["title"], "Huge Page");
  EXPECT_EQ(huge["reachable"], true);
  EXPECT_EQ(probe(server->url("/huge?late=1"))["title"], server->url("/huge?late=1"));
  // No process whose command line holds "/huge" may still be running once the probe has returned.
  EXPECT_TRUE(processes_with("/huge").empty());
}

// A loopback listener of the test's own that only counts who connects to it.
class CountingListener {
 public:
  // The address is value-initialised, so port 0 asks the kernel for any free loopback port;
  // getsockname then reads back the port it chose.
  CountingListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("cannot listen on the loopback");
    port_ = ntohs(a.sin_port);
  }
  // The accepted connections belong to this object and are closed together with the listening
  // socket.
  ~CountingListener() {
    for (int c : accepted_) ::close(c);
    ::close(fd_);
  }
  int port() const { return port_; }
  // The connections made so far (the kernel completes them without our accepting).
  int connections() {
    // The socket is non-blocking, so accept4 fails once the backlog is empty and the loop ends.
    // The count only grows across calls.
    for (int c; (c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) accepted_.push_back(c);
    return static_cast<int>(accepted_.size());
  }

 private:
  int fd_;
  int port_ = 0;
  std::vector<int> accepted_;
};

// curl speaks far more than the web: a page that redirects to ftp or ftps must not make
// the program connect there (nor anywhere else curl would go).
TEST_F(UrlProbe, RedirectsLeadToHttpAndHttpsOnly) {
  for (std::string scheme : {"ftp", "ftps"}) {
    CountingListener ftp;
    // The redirect target is percent-encoded as a query value; it decodes to an ftp or ftps URL on
    // the listener's port.
    std::string to = scheme + "%3A%2F%2F127.0.0.1%3A" + std::to_string(ftp.port()) + "%2Ffile.txt";
    Json r = probe(server->url("/redirect?to=" + to));
    // Zero connections shows the redirect was refused before any connect; curl exit code 1 is its
    // unsupported-protocol error.
    EXPECT_EQ(ftp.connections(), 0) << scheme;
    EXPECT_EQ(r["reachable"], false) << scheme;
    EXPECT_THAT(r["error"].get<std::string>(), ::testing::StartsWith("curl: (1)")) << scheme;
  }
}

TEST_F(UrlProbe, Failures) {
  // A scheme other than http or https is refused before curl runs: statusCode and latencyMs are 0,
  // and the title is empty rather than the address.
  Json refused = probe("ftp://127.0.0.1/");
  EXPECT_EQ(
      refused.dump(),
      R"j({"url":"ftp://127.0.0.1/","reachable":false,"statusCode":0,"title":"","frameBlocked":false,"latencyMs":0,"error":"URL must start with http:// or https://"})j");
  EXPECT_EQ(probe(" HTTP://127.0.0.1/")["error"], "URL must start with http:// or https://");

  std::string closed = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
  // curl exit code 7 means it could not connect to the host.
  Json r = probe(closed);
  EXPECT_EQ(r["reachable"], false);
  EXPECT_EQ(r["statusCode"], 0);
  EXPECT_EQ(r["title"], "");
  // curl explains itself ("-S").
  EXPECT_THAT(r["error"].get<std::string>(), ::testing::StartsWith("curl: (7)"));

  TempDir empty;
  // With PATH pointing at an empty folder, curl cannot be found, and the operating system's error
  // text becomes the reply's error.
  auto no_curl = invoke("probe_url_metadata", {{"url", server->url("/title")}}, {{"PATH", empty.path()}});
  EXPECT_EQ(no_curl.reply["error"], "No such file or directory (os error 2)");
  EXPECT_EQ(no_curl.reply["reachable"], false);
}

}  // namespace
}  // namespace frim::net_test
