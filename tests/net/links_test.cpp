// External links and browser windows: the address rules, the window a tab opens, and the
// launcher that is never waited for yet always reaped.
#include "net/links.hpp"

#include <gmock/gmock.h>

#include <cstdlib>

#include "net/web_address.hpp"
#include "net_support.hpp"

namespace frim::net_test {
namespace {

// Input without a scheme, including "" and host:port, has no base to resolve against. Ports above
// 65535 or with a letter fail, as do out-of-range numeric hosts, malformed bracketed hosts and
// forbidden host characters, literal or percent-encoded. Names refused by the international-domain
// step also fail.
TEST(WebAddress, RefusalsCarryTheStandardDescriptions) {
  struct Case {
    const char* url;
    const char* error;
  } cases[] = {
      {"example.com", "relative URL without a base"},
      {"127.0.0.1:8080", "relative URL without a base"},
      {"", "relative URL without a base"},
      {"/path/only", "relative URL without a base"},
      {"http://", "empty host"},
      {"https:///", "empty host"},
      {"http://:80/", "empty host"},
      {"http://user@/x", "empty host"},
      {"http://a:99999/", "invalid port number"},
      {"http://a:65536", "invalid port number"},
      {"http://a:8o/", "invalid port number"},
      {"http://1.2.3.256/", "invalid IPv4 address"},
      {"http://1.2.3.4.5/", "invalid IPv4 address"},
      {"http://example.09/", "invalid IPv4 address"},
      {"http://[::1/", "invalid IPv6 address"},
      {"http://[1:2:3]/", "invalid IPv6 address"},
      {"http://[::1%25eth0]/", "invalid IPv6 address"},
      {"http://exa mple.com/", "invalid domain character"},
      {"http://a<b/", "invalid domain character"},
      {"http://a%2Fb/", "invalid domain character"},
      {"http://a%zzb/", "invalid domain character"},
      {"http://a\xe2\x80\x8d"
       "b.com/",
       "invalid international domain name"},
      {"http://\xe2\x98\x83\xef\xbf\xbd.com/", "invalid international domain name"},
  };
  for (const auto& c : cases) {
    auto r = net::parse_web_address(c.url);
    // On a wrongful acceptance the message shows the href it was normalised to; ASSERT stops
    // before error() is read from a value.
    ASSERT_FALSE(r.has_value()) << c.url << " -> " << r->href;
    EXPECT_EQ(r.error(), c.error) << c.url;
  }
}

// Accepted addresses get a lower-case scheme and host and lose outer whitespace and the default
// port. An empty path gains "/", and spaces and quotes are percent-encoded. Backslashes act as
// slashes for http, short or hex IPv4 becomes dotted decimal, and non-ASCII names turn into xn--
// form. Other schemes parse too, and "localhost:3000" gets the scheme "localhost".
TEST(WebAddress, AcceptedAddressesAreNormalised) {
  struct Case {
    const char* url;
    const char* scheme;
    const char* href;
  } cases[] = {
      {"https://example.com", "https", "https://example.com/"},
      {"  HTTP://Example.COM:80/a b?q=\"x\"#frag ment\n", "http", "http://example.com/a%20b?q=%22x%22#frag%20ment"},
      {"http:\\\\host\\path", "http", "http://host/path"},
      {"http:host:8080", "http", "http://host:8080/"},
      {"http://0x7f.1:3000/", "http", "http://127.0.0.1:3000/"},
      {"http://[::1]:5173/x", "http", "http://[::1]:5173/x"},
      {"http://b\xc3\xbc"
       "cher.de/",
       "http", "http://xn--bcher-kva.de/"},
      {"http://xn--bcher-kva.de/", "http", "http://xn--bcher-kva.de/"},
      // ASCII names are not checked as Punycode, as the standard's data expects.
      {"http://xn--a.com/", "http", "http://xn--a.com/"},
      // The current mapping table keeps the capital sharp s (U+1E9E) as its small form.
      {"http://\xe1\xba\x9e.de/", "http", "http://xn--zca.de/"},
      {"http://localhost:3000/search?q=100%", "http", "http://localhost:3000/search?q=100%"},
      {"http://user:pw@localhost:8080", "http", "http://user:pw@localhost:8080/"},
      {"http://my_dev-box.local/", "http", "http://my_dev-box.local/"},
      {"ftp://files.example/a", "ftp", "ftp://files.example/a"},
      {"mailto:a@b.c", "mailto", "mailto:a@b.c"},
      {"localhost:3000", "localhost", "localhost:3000"},
      {"file:///etc/hosts", "file", "file:///etc/hosts"},
  };
  for (const auto& c : cases) {
    auto r = net::parse_web_address(c.url);
    ASSERT_TRUE(r.has_value()) << c.url << ": " << r.error();
    EXPECT_EQ(r->scheme, c.scheme) << c.url;
    EXPECT_EQ(r->href, c.href) << c.url;
  }
}

TEST(BrowserTab, RefusalsThroughTheDriver) {
  // The driver command refuses non-http schemes with its own message, and it needs a title
  // argument.
  auto through_driver = invoke("open_native_browser_tab", {{"title", "t"}, {"url", "javascript:alert(1)"}});
  EXPECT_EQ(through_driver.error, "Only http and https URLs are supported");
  auto no_title = invoke("open_native_browser_tab", {{"url", "http://localhost/"}});
  EXPECT_THAT(no_title.error, ::testing::HasSubstr("title"));
}

// Restores PATH at the end of the scope.
class PathOverride {
 public:
  // Saves PATH, or "" when it is unset, and replaces it for the whole process. An unset PATH
  // therefore comes back set to empty.
  explicit PathOverride(const std::string& path) : old_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    ::setenv("PATH", path.c_str(), 1);
  }
  ~PathOverride() { ::setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

// open_external_url applies a byte-exact prefix check of its own. Upper case, a leading space,
// other schemes and "" all get one message.
TEST(ExternalUrl, RefusesAnythingButHttp) {
  for (const char* url : {"HTTPS://example.com", " https://example.com", "mailto:a@b.c", "file:///etc/passwd", ""})
    EXPECT_EQ(net::open_external_url(url).error(), "Only http:// or https:// URLs can be opened externally") << url;
}

TEST(ExternalUrl, StartsTheLauncherWithoutWaitingAndReapsIt) {
  TempDir bin;
  auto record = fs::path(bin.path()) / "opened";
  // The fake launcher writes its pid and first argument to a temporary file, then renames it, so
  // the test never reads a half-written record.
  bin.write("xdg-open",
            "#!/bin/sh\necho \"$$ $1\" > " + record.string() + ".tmp\nmv " + record.string() + ".tmp " +
                record.string() + "\n",
            true);
  {
    // PATH is overridden only in this block. open_external_url must return while the launcher may
    // still run, since the record is awaited afterwards.
    PathOverride path(bin.path() + ":/usr/bin:/bin");
    ASSERT_TRUE(net::open_external_url("https://example.com/a b?x=1").has_value());
  }
  ASSERT_TRUE(wait_until([&] { return fs::exists(record); }));
  std::ifstream f(record);
  int pid = 0;
  std::string url;
  f >> pid;
  std::getline(f >> std::ws, url);
  // The space survives, so the URL reaches the launcher as one unencoded argument.
  EXPECT_EQ(url, "https://example.com/a b?x=1");
  // Reaped: no zombie stays behind under this process.
  EXPECT_TRUE(wait_until([&] { return !fs::exists("/proc/" + std::to_string(pid)); })) << "launcher " << pid;

  TempDir empty;
  PathOverride none(empty.path());
  // With an empty directory as PATH, no launcher is found, and the spawn failure's OS text is
  // returned as the error.
  EXPECT_EQ(net::open_external_url("https://example.com").error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace frim::net_test
