#include "net/stream.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "util/text.hpp"

namespace frim::net {

namespace active_streams {
Registry& REGISTRY() {
  static auto* r = new Registry;
  return *r;
}
}  // namespace active_streams

namespace {

using active_streams::REGISTRY;

// Event payloads keep their keys in ascending byte order.
Json line_event(const std::string& key, std::string_view line) {
  Json j = Json::object();
  j["key"] = key;
  j["kind"] = "line";
  j["line"] = std::string(line);
  return j;
}

Json status_event(const std::string& key, std::string_view code) {
  Json j = Json::object();
  j["code"] = std::string(code);
  j["key"] = key;
  j["kind"] = "status";
  return j;
}

Json end_event(const std::string& key, int exit_code, bool cancelled, std::string stderr_text) {
  Json j = Json::object();
  j["cancelled"] = cancelled;
  j["exitCode"] = exit_code;
  j["key"] = key;
  j["kind"] = "end";
  j["stderr"] = std::move(stderr_text);
  return j;
}

Json launch_failed_event(const std::string& key, int err) {
  Json j = Json::object();
  j["error"] = fmt::format("Failed to launch curl: {}", text::os_error(err));
  j["key"] = key;
  j["kind"] = "end";
  return j;
}

enum class Stop { EndOfOutput, Cancelled, Unreadable, LineTooLong };

// A line longer than this is no event stream's; past it the stream fails and `curl` is
// ended, instead of the line growing until the time limit.
constexpr std::size_t kMaxLine = std::size_t{16} << 20;
constexpr std::string_view kLineTooLong = "A streamed line exceeds the 16 MiB limit";

// An event that cannot be sent is dropped; the stream goes on.
void send(EventSink& host, const Json& payload) {
  try {
    host.emit(kStreamEvent, payload);
  } catch (const std::exception&) {
  }
}

// Reads `curl`'s standard output line by line and relays each line the moment it is
// complete, while collecting standard error beside it (so a chatty standard error can
// never stall `curl` on a full pipe).
class Relay {
 public:
  Relay(EventSink& host, const std::string& key, const std::atomic<bool>& cancelled)
      : host_(host), key_(key), cancelled_(cancelled), line_(line_event(key, "")) {}

  Stop run(int out_fd, int err_fd) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    char buf[8192];
    bool err_open = err_fd >= 0;
    for (;;) {
      int n = ::poll(fds, err_open ? 2 : 1, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Stop::Unreadable;
      }
      if (err_open && fds[1].revents) {
        ssize_t r = ::read(err_fd, buf, sizeof buf);
        if (r > 0)
          stderr_.append(buf, static_cast<std::size_t>(r));
        else if (!(r < 0 && errno == EINTR)) {
          if (r < 0) stderr_failed_ = true;
          err_open = false;
        }
      }
      if (!fds[0].revents) continue;
      ssize_t r = ::read(out_fd, buf, sizeof buf);
      if (r < 0) {
        if (errno == EINTR) continue;
        return Stop::Unreadable;
      }
      if (r == 0) {
        if (pending_.empty()) return Stop::EndOfOutput;
        std::string last = std::move(pending_);
        pending_.clear();
        if (auto stop = handle(last, false)) return *stop;
        return Stop::EndOfOutput;
      }
      // Only the bytes just read can hold the line's end: searching the whole pending
      // line again after every read would make a long line quadratic.
      std::size_t from = pending_.size();
      pending_.append(buf, static_cast<std::size_t>(r));
      std::size_t start = 0;
      for (std::size_t nl; (nl = pending_.find('\n', from)) != std::string::npos; start = from = nl + 1) {
        if (nl - start > kMaxLine) return Stop::LineTooLong;
        std::string_view line(pending_.data() + start, nl - start);
        if (auto stop = handle(line, true)) return *stop;
      }
      pending_.erase(0, start);
      if (pending_.size() > kMaxLine) return Stop::LineTooLong;
    }
  }

  // The rest of standard error once the process has ended; "" when it cannot be read or
  // is not valid UTF-8.
  std::string finish_stderr(int err_fd) {
    char buf[8192];
    for (;;) {
      ssize_t r = ::read(err_fd, buf, sizeof buf);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) stderr_failed_ = true;
      if (r <= 0) break;
      stderr_.append(buf, static_cast<std::size_t>(r));
    }
    if (stderr_failed_ || !text::is_valid_utf8(stderr_)) return "";
    return std::string(text::trim(stderr_));
  }

 private:
  // A line ended by a line feed loses it and a carriage return before it; the last
  // line of the output may end without either.
  std::optional<Stop> handle(std::string_view line, bool had_newline) {
    if (cancelled_.load()) return Stop::Cancelled;
    if (had_newline && line.ends_with('\r')) line.remove_suffix(1);
    if (!text::is_valid_utf8(line)) return Stop::Unreadable;
    if (line.starts_with(kStatusMarker))
      send(host_, status_event(key_, text::trim(line.substr(kStatusMarker.size()))));
    else
      emit_line(line);
    return std::nullopt;
  }

  // Line events differ only in their text: one payload is reused, so a fast stream
  // costs no more than the copy of each line.
  void emit_line(std::string_view line) {
    line_["line"].get_ref<std::string&>().assign(line);
    send(host_, line_);
  }

  EventSink& host_;
  const std::string& key_;
  const std::atomic<bool>& cancelled_;
  Json line_;
  std::string pending_;
  std::string stderr_;
  bool stderr_failed_ = false;
};

// Marks a stream cancelled and kills its `curl`; its worker then ends it. Called without
// the registry lock held.
void stop(const ActiveStream& entry) {
  entry.cancelled->store(true);
  std::lock_guard lock(entry.process->mu);
  if (entry.process->child) entry.process->child->kill_tree(SIGKILL);
}

}  // namespace

void llm_http_stream_post_blocking(EventSink& host, const std::string& url, const std::vector<Header>& headers,
                                   const std::string& stream_key, std::string body) {
  process::Options opts;
  opts.argv =
      curl_argv({"-sS", "-N", "--no-buffer", "--max-time", "300", "-X", "POST", "-w", kWriteOut, "--data-binary", "@-"},
                headers, url);
  opts.stdin_mode = process::Stdin::Pipe;
  auto header_file = HeaderFile::make(headers);
  if (!header_file) {
    send(host, launch_failed_event(stream_key, header_file.error()));
    return;
  }
  opts.fd3 = header_file->fd();
  auto spawned = process::Child::spawn(opts);
  if (!spawned) {
    send(host, launch_failed_event(stream_key, spawned.error()));
    return;
  }
  process::Child child = std::move(*spawned);
  try {
    start_body_writer(child.release_stdin(), std::move(body));
  } catch (...) {
    // No stream without its body: leave nothing running behind the failed job.
    child.kill_tree(SIGKILL);
    child.wait();
    throw;
  }
  const int out_fd = child.stdout_fd();
  const int err_fd = child.stderr_fd();

  ActiveStream stream{std::make_shared<std::atomic<bool>>(false), std::make_shared<ActiveStream::ProcessSlot>()};
  stream.process->child = std::move(child);
  // A newer stream under a key takes the key over: the one it displaces could no longer
  // be cancelled, so it is stopped as if cancelled (its call still answers).
  std::optional<ActiveStream> displaced;
  {
    std::lock_guard lock(REGISTRY().mu);
    auto [it, inserted] = REGISTRY().map.try_emplace(stream_key, stream);
    if (!inserted) displaced = std::exchange(it->second, stream);
  }
  if (displaced) stop(*displaced);

  // Unregisters this stream (only its own entry: a newer stream under the same key
  // stays cancellable) and takes its process back to wait for it.
  auto unregister = [&] {
    {
      std::lock_guard lock(REGISTRY().mu);
      auto it = REGISTRY().map.find(stream_key);
      if (it != REGISTRY().map.end() && it->second.process == stream.process) REGISTRY().map.erase(it);
    }
    std::lock_guard lock(stream.process->mu);
    process::Child proc = std::move(*stream.process->child);
    stream.process->child.reset();
    return proc;
  };

  Relay relay(host, stream_key, *stream.cancelled);
  Stop stop;
  try {
    stop = relay.run(out_fd, err_fd);
  } catch (...) {
    process::Child proc = unregister();
    proc.kill_tree(SIGKILL);
    proc.wait();
    throw;
  }
  process::Child proc = unregister();
  // A stream that stopped before the end of the output must not leave `curl` running
  // until its own time limit.
  if (stop != Stop::EndOfOutput) proc.kill_tree(SIGKILL);
  process::ExitStatus status = proc.wait();
  int exit_code = status.code ? *status.code : -1;
  std::string err = relay.finish_stderr(err_fd);
  if (stop == Stop::LineTooLong)
    err = err.empty() ? std::string(kLineTooLong) : fmt::format("{}\n{}", kLineTooLong, err);
  send(host, end_event(stream_key, exit_code, stream.cancelled->load(), std::move(err)));
}

bool llm_http_stream_cancel(const std::string& stream_key) {
  ActiveStream entry;
  {
    std::lock_guard lock(REGISTRY().mu);
    auto it = REGISTRY().map.find(stream_key);
    if (it == REGISTRY().map.end()) return false;
    entry = std::move(it->second);
    REGISTRY().map.erase(it);
  }
  stop(entry);
  return true;
}

}  // namespace frim::net
