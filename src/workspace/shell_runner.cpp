#include "workspace/shell_runner.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>

#include "util/env.hpp"
#include "util/fsio.hpp"
#include "util/process.hpp"
#include "util/reaper.hpp"
#include "util/text.hpp"

namespace frim::workspace {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kPoll{40};
// After the shell has ended, how long programs it left behind may keep the output pipes
// open before the answer goes out without them.
constexpr milliseconds kLingerGrace{100};

struct Stream {
  int fd;
  std::string data;
  std::uint64_t dropped = 0;
  bool open = true;

  // One read; false once the pipe is done (end of input or an error: keep what we have).
  void read_some() {
    char buf[65536];
    ssize_t n;
    do {
      n = ::read(fd, buf, sizeof buf);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && errno == EAGAIN) return;
    if (n <= 0) {
      open = false;
      return;
    }
    std::size_t got = static_cast<std::size_t>(n);
    std::size_t room = data.size() < kMaxStreamBytes ? kMaxStreamBytes - data.size() : 0;
    std::size_t keep = std::min(room, got);
    data.append(buf, keep);
    dropped += got - keep;
  }
};

Clock::time_point saturating_deadline(Clock::time_point now, std::uint64_t timeout_ms) {
  auto room = std::chrono::duration_cast<milliseconds>(Clock::time_point::max() - now).count();
  if (timeout_ms >= static_cast<std::uint64_t>(room)) return Clock::time_point::max();
  return now + milliseconds(static_cast<milliseconds::rep>(timeout_ms));
}

int millis_until(Clock::time_point now, Clock::time_point then) {
  if (then <= now) return 0;
  auto d = std::chrono::duration_cast<milliseconds>(then - now).count() + 1;
  return d > kPoll.count() ? static_cast<int>(kPoll.count()) : static_cast<int>(d);
}

// Decodes a captured stream; a cut one ends on a whole character and says so.
std::string finish(Stream& s) {
  if (s.dropped > 0) {
    // Do not leave half a character at the cut.
    std::size_t n = s.data.size(), k = n;
    while (k > 0 && n - k < 4 && (static_cast<unsigned char>(s.data[k - 1]) & 0xC0) == 0x80) --k;
    if (k > 0) {
      unsigned char lead = static_cast<unsigned char>(s.data[k - 1]);
      std::size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      if (lead >= 0xC0 && (k - 1) + len > n) {
        s.dropped += n - (k - 1);
        s.data.resize(k - 1);
      }
    }
  }
  std::string text = text::lossy_utf8(s.data);
  if (s.dropped > 0)
    text += fmt::format("\n[frim] Output cut at {} bytes; {} more bytes were dropped.", kMaxStreamBytes, s.dropped);
  return text;
}

}  // namespace

std::string timeout_notice(std::uint64_t timeout_ms) {
  return fmt::format("[frim] Command timed out after {}ms and was terminated.", timeout_ms);
}

std::expected<ShellCommandResult, std::string> run_shell_command_blocking(std::string_view folder,
                                                                          std::string_view command,
                                                                          std::optional<std::uint64_t> timeout_ms) {
  const auto start = Clock::now();
  ShellCommandResult r;
  r.command = std::string(command);
  if (fsio::is_dir(folder)) {
    r.cwd = std::string(folder);
  } else {
    r.cwd = env::home_dir();
    r.cwd_fallback_warning = fmt::format("Workspace '{}' not found on disk \u2014 fell back to '{}'", folder, r.cwd);
  }
  // A NUL cannot be passed in an argument; the shell would run a shorter command.
  if (text::has_nul(command) || text::has_nul(r.cwd)) return std::unexpected(text::os_error(EINVAL));

  process::Options opts;
  opts.argv = {"bash", "-lc", std::string(command)};
  opts.cwd = r.cwd;
  // Below a reaper of its own: at the deadline everything the shell started ends with it,
  // also what left its process group (`setsid`, job control); background jobs of a shell that
  // ended by itself keep running, as they would in a terminal.
  auto spawned = process::ReapedChild::spawn(opts);
  if (!spawned) return std::unexpected(text::os_error(spawned.error()));
  process::ReapedChild& child = *spawned;
  Stream out{child.stdout_fd()}, err{child.stderr_fd()};
  for (int fd : {out.fd, err.fd}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

  const std::uint64_t effective = timeout_ms.value_or(kDefaultShellTimeoutMs);
  const auto deadline = saturating_deadline(Clock::now(), effective);
  bool ended = false, timed_out = false;
  process::ExitStatus status;
  Clock::time_point ended_at;

  // One loop watches both pipes and the reaper's news: output is read as it comes (so the
  // shell never blocks on a full pipe), the shell's end is seen at once, and the deadline
  // ends everything the shell started.
  for (;;) {
    auto now = Clock::now();
    if (!ended) {
      if (auto s = child.try_wait()) {
        ended = true;
        status = *s;
        ended_at = now;
        child.release();
      } else if (now >= deadline) {
        status = child.end();
        ended = timed_out = true;
        ended_at = now;
      }
    }
    if (ended && !out.open && !err.open) break;
    if (ended && now >= ended_at + kLingerGrace) break;

    pollfd fds[3];
    nfds_t n = 0;
    if (out.open) fds[n++] = {out.fd, POLLIN, 0};
    if (err.open) fds[n++] = {err.fd, POLLIN, 0};
    if (!ended) fds[n++] = {child.notice_fd(), POLLIN, 0};
    int wait_ms = ended ? millis_until(now, ended_at + kLingerGrace) : millis_until(now, deadline);
    int rc = ::poll(fds, n, wait_ms);
    if (rc < 0 && errno != EINTR) return std::unexpected(text::os_error(errno));
    for (nfds_t i = 0; rc > 0 && i < n; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == out.fd)
        out.read_some();
      else if (fds[i].fd == err.fd)
        err.read_some();
    }
  }
  // Programs the shell left running may still write; reading on (and dropping) keeps them
  // from dying of a broken pipe after we have answered.
  if (out.open) process::drain_and_close(child.release_stdout());
  if (err.open) process::drain_and_close(child.release_stderr());

  std::string err_text = finish(err);
  if (timed_out) {
    if (!err_text.empty()) err_text += '\n';
    err_text += timeout_notice(effective);
  }
  r.stdout_text = finish(out);
  r.stderr_text = std::move(err_text);
  r.exit_code = timed_out ? -1 : status.code ? static_cast<std::int32_t>(*status.code) : -1;
  r.duration_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<milliseconds>(Clock::now() - start).count());
  return r;
}

}  // namespace frim::workspace
