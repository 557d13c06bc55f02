#include "net/mcp_probe.hpp"

#include <glib.h>

#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "net/curl.hpp"
#include "net/http.hpp"
#include "util/app_info.hpp"
#include "util/fsio.hpp"
#include "util/process.hpp"
#include "util/reaper.hpp"
#include "util/runtime.hpp"
#include "util/text.hpp"

namespace frim::net {

Json to_json(const McpProbeResult& r) {
  Json j = Json::object();
  j["connected"] = r.connected;
  j["toolsCount"] = r.tools_count;
  j["toolNames"] = r.tool_names;
  j["serverName"] = r.server_name ? Json(*r.server_name) : Json(nullptr);
  j["message"] = r.message;
  return j;
}

// nlohmann::json (not the ordered variant) writes object keys sorted, as the protocol
// messages are specified.
std::string mcp_initialize_request() {
  nlohmann::json j = {
      {"id", 1},
      {"jsonrpc", "2.0"},
      {"method", "initialize"},
      {"params",
       {{"capabilities", nlohmann::json::object()},
        {"clientInfo", {{"name", "frim-desktop"}, {"version", kAppVersion}}},
        {"protocolVersion", "2024-11-05"}}},
  };
  return j.dump();
}

std::string mcp_initialized_notification() {
  nlohmann::json j = {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}};
  return j.dump();
}

std::string mcp_tools_request() {
  nlohmann::json j = {{"id", 2}, {"jsonrpc", "2.0"}, {"method", "tools/list"}, {"params", nlohmann::json::object()}};
  return j.dump();
}

namespace {

std::optional<Json> parse_json(std::string_view text) {
  Json v = Json::parse(text.begin(), text.end(), nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

bool answers(const Json& msg, std::int64_t id) {
  if (!msg.is_object() || !msg.contains("result")) return false;
  auto v = msg.find("id");
  return v != msg.end() && v->is_number_integer() && v->get<std::int64_t>() == id;
}

std::optional<std::string> server_name_of(const Json& msg) {
  if (!msg.is_object()) return std::nullopt;
  auto r = msg.find("result");
  if (r == msg.end() || !r->is_object()) return std::nullopt;
  auto info = r->find("serverInfo");
  if (info == r->end() || !info->is_object()) return std::nullopt;
  auto name = info->find("name");
  if (name == info->end() || !name->is_string()) return std::nullopt;
  return name->get<std::string>();
}

std::string success_message(std::string_view lead, const std::optional<std::string>& name, std::size_t count) {
  std::string named = name ? fmt::format(" \u00b7 {}", *name) : std::string();
  return fmt::format("{}{} ({} tool{})", lead, named, count, count == 1 ? "" : "s");
}

std::vector<std::string> split_words(std::string_view s) {
  std::vector<std::string> words;
  for (std::string_view w : text::split_ascii_space(text::trim(s))) words.emplace_back(w);
  return words;
}

// Far above any JSON-RPC message; a server that sends more without a line end is not
// one, and its output is not kept past this.
constexpr std::size_t kMaxLine = std::size_t{16} << 20;
// What the probe reads of a server's output in all, with room for one line at the cap;
// past it the server is killed. A server that floods its output (`yes`) would otherwise
// be read for the whole deadline, and kept as fast as it writes.
constexpr std::size_t kMaxOutput = kMaxLine + (std::size_t{1} << 20);

// The channel between the line reader and the probe: one sender, one receiver. The
// lines wait as bytes, each ended by a line feed: a flood of short lines costs what it
// says, not a record per line.
struct LineChannel {
  LineChannel() : done(::eventfd(0, EFD_CLOEXEC)) { lines.reserve(kMaxOutput); }
  ~LineChannel() {
    if (done >= 0) ::close(done);
  }
  LineChannel(const LineChannel&) = delete;
  LineChannel& operator=(const LineChannel&) = delete;
  // Readable once the probe is over: a process we could not end may hold the server's
  // output open, and the reader must not wait on it for good.
  const int done;
  std::mutex mu;
  std::condition_variable cv;
  std::string lines;
  std::size_t total = 0;  // what the reader has passed on so far
  bool closed = false;    // the reader has ended
  // The reader stopped at `kMaxOutput`; read without the lock too, so the probe stops
  // in the middle of the lines it holds.
  std::atomic<bool> overflowed = false;
  bool receiver_gone = false;  // the probe is over
};

// Adds the lines of one read to the channel; false when the probe no longer listens or
// the output has passed its bound.
bool hand_over(LineChannel& ch, const std::string& lines) {
  std::lock_guard lock(ch.mu);
  if (ch.receiver_gone) return false;
  ch.total += lines.size();
  if (ch.total > kMaxOutput) {
    ch.overflowed = true;
    return false;
  }
  // The probe waits only for an empty channel.
  if (ch.lines.empty()) ch.cv.notify_one();
  ch.lines.append(lines);
  return true;
}

// Passes the server's lines on as they come, all the complete lines of one read at a
// time: a flood of short lines costs a hand-over per read, not per line. Ends at the end
// of the output, a read error, a line that is not UTF-8 or is longer than the cap, or
// when the probe no longer listens.
void pass_lines(int fd, LineChannel& ch) {
  std::string pending, ready;
  char buf[65536];
  for (bool more = true; more;) {
    pollfd p[2] = {{fd, POLLIN, 0}, {ch.done, POLLIN, 0}};
    if (::poll(p, ch.done >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents) return;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // Only the new bytes can end the pending line; searching it whole again after every
    // read would make a long line quadratic.
    std::size_t from = pending.size();
    if (n > 0) {
      pending.append(buf, static_cast<std::size_t>(n));
    } else {
      more = false;
      // The last line of the output may end without a line feed.
      if (n == 0 && !pending.empty()) pending.push_back('\n');
    }
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending.find('\n', from)) != std::string::npos; start = from = nl + 1) {
      std::string_view line(pending.data() + start, nl - start);
      bool too_long = line.size() > kMaxLine;
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (too_long || !text::is_valid_utf8(line)) {
        more = false;
        break;
      }
      ready.append(line);
      ready.push_back('\n');
    }
    pending.erase(0, start);
    if (pending.size() > kMaxLine) more = false;
    if (!ready.empty() && !hand_over(ch, ready)) return;
    ready.clear();
  }
}

void start_line_reader(int fd, std::shared_ptr<LineChannel> ch) {
  runtime::spawn_helper([fd, ch] {
    pass_lines(fd, *ch);
    ::close(fd);
    std::lock_guard lock(ch->mu);
    ch->closed = true;
    ch->cv.notify_one();
  });
}

}  // namespace

std::optional<Json> extract_mcp_json_payload(std::string_view body) {
  body = text::trim(body);
  if (body.empty()) return std::nullopt;
  if (auto whole = parse_json(body)) return whole;
  while (!body.empty()) {
    auto nl = body.find('\n');
    std::string_view line = body.substr(0, nl);
    body = nl == std::string_view::npos ? std::string_view() : body.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.starts_with("data:")) continue;
    if (auto v = parse_json(text::trim(line.substr(5)))) return v;
  }
  return std::nullopt;
}

std::vector<std::string> parse_tools_from_value(const Json& value) {
  std::vector<std::string> names;
  if (!value.is_object()) return names;
  auto r = value.find("result");
  if (r == value.end() || !r->is_object()) return names;
  auto tools = r->find("tools");
  if (tools == r->end() || !tools->is_array()) return names;
  for (const auto& t : *tools) {
    if (!t.is_object()) continue;
    auto n = t.find("name");
    if (n != t.end() && n->is_string()) names.push_back(n->get<std::string>());
  }
  return names;
}

McpProbeResult probe_mcp_stdio(std::string_view command) {
  McpProbeResult res;
  auto words = split_words(command);
  if (words.empty()) {
    res.message = "Empty MCP stdio command";
    return res;
  }
  const std::string program = words.front();
  process::Options opts;
  opts.argv = words;
  opts.stdin_mode = process::Stdin::Pipe;
  opts.stderr_mode = process::Sink::Null;
  // Below a reaper of its own: the whole tree is ended after the probe, what left the
  // server's process group too.
  auto spawned = process::ReapedChild::spawn(opts);
  if (!spawned) {
    res.message = fmt::format("Failed to spawn '{}': {}", program, text::os_error(spawned.error()));
    return res;
  }
  process::ReapedChild& child = *spawned;
  auto end_server = [&] { child.end(); };
  for (const auto& msg : {mcp_initialize_request(), mcp_initialized_notification(), mcp_tools_request()})
    (void)fsio::write_fd(child.stdin_fd(), msg + "\n");
  child.close_stdin();

  auto ch = std::make_shared<LineChannel>();
  try {
    start_line_reader(child.release_stdout(), ch);
  } catch (...) {
    end_server();
    throw;
  }

  bool initialized = false, tools_seen = false;
  std::optional<std::string> name;
  std::vector<std::string> tools;
  auto take = [&](std::string_view line) {
    line = text::trim(line);
    // Only an object can be an answer; anything else is not worth parsing.
    if (!line.starts_with('{')) return;
    auto msg = parse_json(line);
    if (!msg) return;
    if (answers(*msg, 1)) {
      initialized = true;
      name = server_name_of(*msg);
    } else if (answers(*msg, 2)) {
      tools = parse_tools_from_value(*msg);
      tools_seen = true;
    }
  };
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::seconds(4);
  {
    // The lines that came in so far are taken in one go; the reader fills the other
    // buffer meanwhile.
    std::string batch;
    batch.reserve(kMaxOutput);
    std::unique_lock lock(ch->mu);
    while (!tools_seen && clock::now() < deadline) {
      ch->cv.wait_until(lock, deadline, [&] { return !ch->lines.empty() || ch->closed; });
      // Past the bound the server is not one to talk to: it is killed at once below.
      if (ch->overflowed) break;
      if (ch->lines.empty()) {
        if (ch->closed) break;
        continue;
      }
      batch.swap(ch->lines);
      lock.unlock();
      for (std::size_t at = 0, nl; (nl = batch.find('\n', at)) != std::string::npos; at = nl + 1) {
        if (tools_seen || ch->overflowed || clock::now() >= deadline) break;
        take(std::string_view(batch).substr(at, nl - at));
      }
      batch.clear();
      lock.lock();
    }
    ch->receiver_gone = true;
  }
  end_server();
  if (ch->done >= 0) (void)::eventfd_write(ch->done, 1);

  if (!initialized) {
    res.message = fmt::format("No MCP JSON-RPC initialize response from '{}' within 4s", program);
    return res;
  }
  res.connected = true;
  res.tools_count = tools.size();
  res.tool_names = std::move(tools);
  res.server_name = std::move(name);
  res.message = success_message("MCP stdio handshake verified", res.server_name, res.tools_count);
  return res;
}

namespace {
// The value of the last `name` header in a header block (several blocks when curl
// followed redirects), compared without case.
std::optional<std::string> header_value(std::string_view block, std::string_view name) {
  std::optional<std::string> found;
  while (!block.empty()) {
    auto nl = block.find('\n');
    std::string_view line = block.substr(0, nl);
    block = nl == std::string_view::npos ? std::string_view() : block.substr(nl + 1);
    auto colon = line.find(':');
    if (colon != name.size()) continue;
    if (g_ascii_strncasecmp(line.data(), name.data(), name.size()) != 0) continue;
    std::string value(text::trim(line.substr(colon + 1)));
    if (!value.empty()) found = std::move(value);
  }
  return found;
}
bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && g_ascii_strncasecmp(s.data(), prefix.data(), prefix.size()) == 0;
}

// The text of an HTML page without its markup: tags, comments, and scripts and styles
// with their contents are left out; each leaves a space behind.
std::string html_text(std::string_view page) {
  std::string out;
  std::size_t i = 0;
  while (i < page.size()) {
    if (page[i] != '<') {
      out.push_back(page[i++]);
      continue;
    }
    std::string_view rest = page.substr(i);
    std::size_t end;
    if (rest.starts_with("<!--")) {
      end = rest.find("-->", 4);
      end = end == std::string_view::npos ? rest.size() : end + 3;
    } else {
      end = rest.find('>');
      end = end == std::string_view::npos ? rest.size() : end + 1;
      for (std::string_view raw : {"script", "style"})
        if (rest.size() > raw.size() + 1 && starts_with_nocase(rest.substr(1), raw) &&
            !g_ascii_isalnum(rest[raw.size() + 1])) {
          std::string closing = fmt::format("</{}", raw);
          std::size_t at = end;
          while (at < rest.size() && !starts_with_nocase(rest.substr(at), closing)) ++at;
          end = rest.find('>', at);
          end = end == std::string_view::npos ? rest.size() : end + 1;
        }
    }
    out.push_back(' ');
    i += end;
  }
  return out;
}

// What a failed initialize answered, as the one line a message is: runs of white space
// joined into one space, and an HTML error page reduced to its text.
std::string one_line(std::string_view text, bool html) {
  std::string page = html ? html_text(text) : std::string(text);
  std::string out;
  for (char c : page) {
    if (g_ascii_isspace(c)) {
      if (!out.empty() && out.back() != ' ') out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

bool is_html(std::string_view headers, std::string_view body) {
  if (auto type = header_value(headers, "content-type");
      type && text::to_lower(*type).find("html") != std::string::npos)
    return true;
  body = text::trim(body);
  return starts_with_nocase(body, "<!doctype html") || starts_with_nocase(body, "<html");
}

}  // namespace

McpProbeResult probe_mcp_http(std::string_view endpoint) {
  McpProbeResult res;
  const std::string url(text::trim(endpoint));
  const std::vector<Header> headers{{"content-type", "application/json"},
                                    {"accept", "application/json, text/event-stream"}};
  std::string init_headers;
  auto init = [&]() -> std::expected<HttpJsonResponse, std::string> {
    if (auto ok = check_http_url(url); !ok) return std::unexpected(ok.error());
    if (auto ok = validate_headers(headers); !ok) return std::unexpected(ok.error());
    return llm_http_post_blocking(url, headers, mcp_initialize_request(), &init_headers);
  }();
  if (!init) {
    res.message = init.error();
    return res;
  }
  if (init->status < 200 || init->status > 299) {
    res.message =
        fmt::format("MCP initialize failed (HTTP {}): {}", init->status,
                    init->error ? one_line(*init->error, false)
                                : text::first_chars(one_line(init->body, is_html(init_headers, init->body)), 120));
    return res;
  }
  auto payload = extract_mcp_json_payload(init->body);
  if (!payload || !payload->is_object() || !payload->contains("result")) {
    res.message = "Endpoint did not return a valid MCP JSON-RPC initialize result";
    return res;
  }
  res.server_name = server_name_of(*payload);

  // A server that keeps sessions answers the later requests only inside the session its
  // first answer opened; without it the probe would report a server with no tools.
  std::vector<Header> session_headers = headers;
  if (auto session = header_value(init_headers, "mcp-session-id");
      session && validate_headers({{"mcp-session-id", *session}}))
    session_headers.emplace_back("mcp-session-id", *session);
  // The protocol asks every client to confirm the handshake before anything else, and
  // some servers only then register all of their tools. Its answer says nothing.
  (void)llm_http_post_blocking(url, session_headers, mcp_initialized_notification());
  std::vector<std::string> tools;
  auto listed = llm_http_post_blocking(url, session_headers, mcp_tools_request());
  if (listed && listed->status >= 200 && listed->status <= 299)
    if (auto p = extract_mcp_json_payload(listed->body)) tools = parse_tools_from_value(*p);
  res.connected = true;
  res.tools_count = tools.size();
  res.tool_names = std::move(tools);
  res.message = success_message("MCP HTTP handshake succeeded", res.server_name, res.tools_count);
  return res;
}

McpProbeResult mcp_probe_server_blocking(std::string_view transport, std::string_view command) {
  if (transport == "http") return probe_mcp_http(command);
  return probe_mcp_stdio(command);
}

}  // namespace frim::net
