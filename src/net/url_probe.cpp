/*
 * Probes a web address with two `curl` child processes. A HEAD request that follows redirects
 * yields the final status and whether the page refuses to be framed. When that status is not 0 and
 * is below 500, a capped GET reads the start of the page for its `<title>`. Both requests have a
 * 4-second limit, and latency runs from the start of the probe to the result. Failures are
 * reported in the result's `error` field, and `to_json` flattens the result with camelCase keys.
 */
#include "net/url_probe.hpp"

#include <glib.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "net/curl.hpp"
#include "net/http.hpp"
#include "util/process.hpp"
#include "util/text.hpp"

namespace frim::net {

// An absent error becomes JSON null, so the "error" key is present either way.
Json to_json(const UrlProbeResult& r) {
  Json j = Json::object();
  j["url"] = r.url;
  j["reachable"] = r.reachable;
  j["statusCode"] = r.status_code;
  j["title"] = r.title;
  j["frameBlocked"] = r.frame_blocked;
  j["latencyMs"] = r.latency_ms;
  j["error"] = r.error ? Json(*r.error) : Json(nullptr);
  return j;
}

namespace {

// U+0085 (next line) counts as white space here, in addition to GLib's Unicode white-space test.
bool is_space_char(gunichar c) { return g_unichar_isspace(c) || c == 0x85; }

// Words separated by runs of Unicode white space, joined with single spaces.
std::string collapse_whitespace(std::string_view utf8) {
  std::string out;
  const char* p = utf8.data();
  const char* end = p + utf8.size();
  bool gap = false;
  while (p < end) {
    const char* next = g_utf8_next_char(p);
    // Clamps a truncated multi-byte sequence at the end, so the walk never runs past the view.
    if (next > end) next = end;
    if (is_space_char(g_utf8_get_char(p))) {
      gap = true;
    } else {
      // A space is written only before a word that follows white space and is not the first word,
      // so leading and trailing runs vanish; "  a \t b " gives "a b".
      if (gap && !out.empty()) out.push_back(' ');
      gap = false;
      out.append(p, next);
    }
    p = next;
  }
  return out;
}

// Reads the page up to `kTitleBytes`, then stops `curl`: a server that ignores the
// range could otherwise send any amount.
struct Page {
  std::string bytes;
  bool ok = false;
};

Page fetch_title_page(const std::string& url) {
  process::Options opts;
  // The range asks for bytes 0 to 131071, which is exactly kTitleBytes.
  opts.argv =
      curl_argv({"-sL", "--max-time", "4", "--range", "0-131071", "-A", "Mozilla/5.0 (FrimDesktopProbe)"}, {}, url);
  opts.stderr_mode = process::Sink::Null;
  auto spawned = process::Child::spawn(opts);
  if (!spawned) return {};
  process::Child child = std::move(*spawned);
  Page page;
  char buf[65536];
  bool capped = false;
  for (;;) {
    // Each read asks for no more than what is left under kTitleBytes, so the page never grows past
    // it.
    std::size_t room = kTitleBytes - page.bytes.size();
    ssize_t n = ::read(child.stdout_fd(), buf, std::min(room, sizeof buf));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    page.bytes.append(buf, static_cast<std::size_t>(n));
    if (page.bytes.size() >= kTitleBytes) {
      capped = true;
      break;
    }
  }
  if (capped) child.kill_tree(SIGKILL);
  auto status = child.wait();
  // A capped read counts as success even though the killed `curl` will not exit with 0; otherwise
  // only a clean exit does.
  page.ok = capped || (status.code && *status.code == 0);
  return page;
}

}  // namespace

// Case-insensitive substring search over every header block; any one of the four directives, e.g.
// "X-Frame-Options: DENY", marks the page as blocking frames.
bool frame_blocked_by(std::string_view header_text) {
  std::string low = text::ascii_lower(header_text);
  for (std::string_view needle :
       {"x-frame-options: deny", "x-frame-options: sameorigin", "frame-ancestors 'none'", "frame-ancestors 'self'"})
    if (low.find(needle) != std::string::npos) return true;
  return false;
}

std::uint16_t final_status(std::string_view text) {
  // Takes lines from the end, so the last response of a redirect chain wins: blocks "HTTP/1.1 301
  // ..." then "HTTP/2 200" give 200. A status word that does not parse as a 16-bit number also
  // gives 200.
  while (!text.empty()) {
    std::string_view line;
    if (text.back() == '\n') text.remove_suffix(1);
    auto nl = text.rfind('\n');
    line = nl == std::string_view::npos ? text : text.substr(nl + 1);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(0, nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || !line.starts_with("HTTP/")) continue;
    auto sp = line.find_first_of(" \t");
    if (sp == std::string_view::npos) return 200;
    auto rest = line.substr(sp);
    auto start = rest.find_first_not_of(" \t\v\f\r");
    if (start == std::string_view::npos) return 200;
    rest = rest.substr(start);
    auto word = rest.substr(0, rest.find_first_of(" \t\v\f\r"));
    return parse_u16(word).value_or(200);
  }
  return 200;
}

std::string extract_title(std::string_view page_bytes) {
  std::string page = text::lossy_utf8(page_bytes);
  std::string low = text::ascii_lower(page);
  auto open = low.find("<title");
  if (open == std::string::npos) return "";
  // Offsets found in the lower-cased copy hold in `page`, because ASCII lower-casing keeps every
  // byte in place; the '>' skips any attributes of the opening tag.
  auto gt = page.find('>', open);
  if (gt == std::string::npos) return "";
  auto start = gt + 1;
  auto close = low.find("</title>", start);
  if (close == std::string::npos) return "";
  // "<TITLE>\n  Hello\t World </title>" gives "Hello World".
  std::string words = collapse_whitespace(std::string_view(page).substr(start, close - start));
  return text::first_chars(text::trim(words), 120);
}

UrlProbeResult probe_url_metadata_blocking(std::string_view raw_url) {
  using clock = std::chrono::steady_clock;
  const auto started = clock::now();
  auto elapsed_ms = [&] {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - started).count());
  };
  UrlProbeResult res;
  res.url = std::string(text::trim(raw_url));
  if (!res.url.starts_with("http://") && !res.url.starts_with("https://")) {
    res.error = "URL must start with http:// or https://";
    return res;
  }

  // "-S" so that a failure comes back with `curl`'s own explanation.
  auto head = run_curl(curl_argv({"-sSIL", "--max-time", "4"}, {}, res.url), {}, nullptr);
  if (!head) {
    res.error = text::os_error(head.error());
    res.latency_ms = elapsed_ms();
    return res;
  }
  if (head->out_over_limit) {
    res.error = std::string(kBodyTooLarge);
    res.latency_ms = elapsed_ms();
    return res;
  }
  if (!head->status.code || *head->status.code != 0) {
    res.error = std::string(text::trim(text::lossy_utf8(head->err)));
    res.latency_ms = elapsed_ms();
    return res;
  }
  std::string headers = text::lossy_utf8(head->out);
  res.frame_blocked = frame_blocked_by(headers);
  res.status_code = final_status(headers);
  // A status of 0, or of 500 and above, leaves `reachable` false and skips the page request; the
  // title then falls back to the URL, as it also does when the page yields no title.
  if (res.status_code == 0 || res.status_code >= 500) {
    res.title = res.url;
  } else {
    res.reachable = true;
    Page page = fetch_title_page(res.url);
    std::string title = page.ok ? extract_title(page.bytes) : std::string();
    res.title = title.empty() ? res.url : std::move(title);
  }
  res.latency_ms = elapsed_ms();
  return res;
}

}  // namespace frim::net
