#include "ssh/exec.hpp"
#include "util/text.hpp"

#include <libssh/callbacks.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "ssh/text.hpp"

namespace frim::ssh {
namespace {

struct ChannelFree {
  void operator()(ssh_channel ch) const { ssh_channel_free(ch); }
};
using ChannelPtr = std::unique_ptr<ssh_channel_struct, ChannelFree>;

// The channel's messages as they arrive, in order; data is taken whole from the library
// so the window keeps growing and a command is never held up by output we drop.
struct Collector {
  ExecOutcome out;
  std::optional<std::int32_t> status;
  bool closed = false;
  std::size_t cap = kOutputCap;

  void append(std::string& buf, const void* data, std::uint32_t len) const {
    std::size_t room = cap - std::min(cap, buf.size());
    buf.append(static_cast<const char*>(data), std::min<std::size_t>(room, len));
  }
  static int on_data(ssh_session, ssh_channel, void* data, std::uint32_t len, int is_stderr, void* self) {
    auto* c = static_cast<Collector*>(self);
    c->append(is_stderr ? c->out.stderr : c->out.stdout, data, len);
    return static_cast<int>(len);
  }
  static void on_exit_status(ssh_session, ssh_channel, int status, void* self) {
    // The wire value is unsigned 32-bit; its bits are kept.
    static_cast<Collector*>(self)->status = static_cast<std::int32_t>(status);
  }
  static void on_exit_signal(ssh_session, ssh_channel, const char*, int, const char*, const char*, void* self) {
    static_cast<Collector*>(self)->status = -1;
  }
  static void on_close(ssh_session, ssh_channel, void* self) { static_cast<Collector*>(self)->closed = true; }
};

Clock::time_point deadline_after(Clock::time_point now, std::uint64_t timeout_ms) {
  auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now).count();
  if (timeout_ms >= static_cast<std::uint64_t>(room)) return Clock::time_point::max();
  return now + std::chrono::milliseconds(static_cast<std::int64_t>(timeout_ms));
}

bool request_denied(Connection& conn) { return ssh_get_error_code(conn.session()) == SSH_REQUEST_DENIED; }

}  // namespace

std::expected<ExecOutcome, std::string> exec_raw(Connection& conn, std::string_view command,
                                                 std::optional<std::string> input, std::uint64_t timeout_ms,
                                                 Deadline deadline_kind, std::size_t output_cap) {
  // The exec request carries the command as a C string: past a NUL the server would run
  // only the beginning.
  if (text::has_nul(command)) return std::unexpected(text::os_error(EINVAL));
  ssh_session s = conn.session();
  ChannelPtr ch(ssh_channel_new(s));
  if (!ch) return std::unexpected(fmt::format("SSH channel open failed: {}", conn.error_text()));

  Collector col;
  col.cap = output_cap;
  ssh_channel_callbacks_struct cb{};
  cb.userdata = &col;
  cb.channel_data_function = &Collector::on_data;
  cb.channel_exit_status_function = &Collector::on_exit_status;
  cb.channel_exit_signal_function = &Collector::on_exit_signal;
  cb.channel_close_function = &Collector::on_close;
  ssh_callbacks_init(&cb);
  ssh_set_channel_callbacks(ch.get(), &cb);
  // The callbacks point into this frame; they must be gone before it is.
  struct Unhook {
    ssh_channel ch;
    ssh_channel_callbacks cb;
    ~Unhook() { ssh_remove_channel_callbacks(ch, cb); }
  } unhook{ch.get(), &cb};

  conn.touch();
  int rc = conn.drive([&] { return ssh_channel_open_session(ch.get()); }, SSH_AGAIN);
  if (rc != SSH_OK) return std::unexpected(fmt::format("SSH channel open failed: {}", conn.error_text()));

  std::string cmd(command);
  conn.touch();
  rc = conn.drive([&] { return ssh_channel_request_exec(ch.get(), cmd.c_str()); }, SSH_AGAIN);
  // A refusal by the server is no error here: the server closes the channel and the
  // wait below ends with whatever it sent.
  if (rc != SSH_OK && !(conn.alive() && request_denied(conn)))
    return std::unexpected(fmt::format("SSH exec request failed: {}", conn.error_text()));

  if (input) {
    const std::string& data = *input;
    std::size_t off = 0;
    bool ended_early = false;
    conn.touch();
    while (off < data.size()) {
      // Only data the library takes is a request of ours; retrying while it waits for
      // window space is not, or a link cut mid-write would never reach the limit.
      conn.sending();
      auto chunk = static_cast<std::uint32_t>(std::min<std::size_t>(data.size() - off, 1u << 20));
      int n = ssh_channel_write(ch.get(), data.data() + off, chunk);
      if (n > 0) conn.touch();
      if (n < 0 && conn.alive() && (col.closed || ssh_channel_is_closed(ch.get()))) {
        // The command ended without taking all of its input (a write whose folder
        // cannot be made, say). Its outcome has arrived and says more than the
        // refused write would.
        ended_early = true;
        break;
      }
      if (n < 0) return std::unexpected(fmt::format("SSH stdin write failed: {}", conn.error_text()));
      off += static_cast<std::size_t>(n);
      if (n == 0 && !conn.pump(Clock::time_point::max()))
        return std::unexpected(fmt::format("SSH stdin write failed: {}", conn.error_text()));
    }
    if (!ended_early) {
      conn.touch();
      (void)ssh_channel_send_eof(ch.get());
    }
  }

  auto deadline = deadline_after(Clock::now(), timeout_ms);
  if (timeout_ms == 0) {
    // Nothing is read at all: what arrived while the input was sent stays unread.
    col.out.stdout.clear();
    col.out.stderr.clear();
    col.out.timed_out = true;
  }
  std::size_t kept = col.out.stdout.size() + col.out.stderr.size();
  while (!col.out.timed_out && !col.closed) {
    if (Clock::now() >= deadline) {
      col.out.timed_out = true;
      break;
    }
    if (!conn.pump(deadline)) break;
    std::size_t now_kept = col.out.stdout.size() + col.out.stderr.size();
    if (deadline_kind == Deadline::SinceOutput && now_kept != kept) deadline = deadline_after(Clock::now(), timeout_ms);
    kept = now_kept;
  }
  // The command's end never came: whatever it printed so far is no result to go by.
  if (!col.out.timed_out && !col.closed && !col.status)
    return std::unexpected(fmt::format("SSH connection lost: {}", conn.error_text()));

  if (col.out.timed_out && conn.alive()) {
    conn.touch();
    (void)ssh_channel_request_send_signal(ch.get(), "TERM");
  }
  if (conn.alive()) {
    conn.touch();
    (void)ssh_channel_close(ch.get());
  }
  col.out.exit_code = col.out.timed_out ? -1 : col.status.value_or(-1);
  return std::move(col.out);
}

std::expected<ExecOutcome, std::string> run_remote_command(const SshTarget& target, std::string_view command,
                                                           std::optional<std::string> input,
                                                           std::optional<std::uint64_t> timeout_ms, Deadline deadline,
                                                           std::size_t output_cap) {
  if (text::has_nul(command)) return std::unexpected(text::os_error(EINVAL));
  auto conn = connect(target);
  if (!conn) return std::unexpected(conn.error());
  auto result =
      exec_raw(**conn, command, std::move(input), timeout_ms.value_or(kDefaultTimeoutMs), deadline, output_cap);
  disconnect(std::move(*conn));
  return result;
}

std::expected<void, std::string> require_ok(const ExecOutcome& outcome, std::string_view label) {
  if (outcome.timed_out) return std::unexpected(fmt::format("{} timed out", label));
  if (outcome.exit_code == 0) return {};
  std::string err = text::lossy_utf8(outcome.stderr);
  std::string_view detail = text::trim(err);
  std::string out;
  if (detail.empty()) {
    out = text::lossy_utf8(outcome.stdout);
    detail = text::trim(out);
  }
  return std::unexpected(
      fmt::format("{} failed (exit {}): {}", label, outcome.exit_code, text::first_chars(detail, 400)));
}

}  // namespace frim::ssh
