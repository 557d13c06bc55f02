#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "shell/gobject.hpp"
#include "util/fsio.hpp"

namespace frim::shell {

namespace {

constexpr std::string_view kOpenWindow = "open-window\n";
constexpr std::string_view kOpened = "opened\n";
constexpr const char* kLockName = "frim-instance.lock";
// How long a later start waits for the running program's answer. A program that answers at
// all does so within a moment; one that is stopped or hung may never, and the later start
// must not wait for good nor run beside it.
constexpr gint64 kAnswerWaitUs = 10 * G_USEC_PER_SEC;

// The folder's path made into a name the file system takes.
std::string instance_key(const std::filesystem::path& config_dir) {
  g_autofree char* sum = g_compute_checksum_for_string(G_CHECKSUM_SHA256, config_dir.c_str(), -1);
  return std::string(sum).substr(0, 24);
}

struct Listener {
  std::function<void()> bring_forward;
};

gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer user_data) {
  auto* listener = static_cast<Listener*>(user_data);
  // A caller that never writes must not hold the windows up.
  g_socket_set_timeout(g_socket_connection_get_socket(connection), 2);
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
  char buf[32] = {};
  gsize got = 0;
  // A later start writes one short line; anything else is not ours and gets nothing.
  if (!g_input_stream_read_all(in, buf, kOpenWindow.size(), &got, nullptr, nullptr) ||
      std::string_view(buf, got) != kOpenWindow)
    return TRUE;
  listener->bring_forward();
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
  g_output_stream_write_all(out, kOpened.data(), kOpened.size(), nullptr, nullptr, nullptr);
  return TRUE;
}

// The socket the lock file names; empty while the running program is still setting it up.
std::string socket_named_in(int lock_fd) {
  char buf[sizeof(sockaddr_un::sun_path) + 2] = {};
  ssize_t n = ::pread(lock_fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return {};
  std::string_view text(buf, static_cast<std::size_t>(n));
  auto end = text.find('\n');
  // Only a whole line counts: the running program may be writing it.
  return end == std::string_view::npos ? std::string() : std::string(text.substr(0, end));
}

// One try at the running program's socket, bounded by `deadline`.
std::expected<void, std::string> ask_once(const std::string& socket_path, gint64 deadline) {
  gint64 left_s = std::max<gint64>(1, (deadline - g_get_monotonic_time() + G_USEC_PER_SEC - 1) / G_USEC_PER_SEC);
  auto client = adopt(g_socket_client_new());
  g_socket_client_set_timeout(client.get(), static_cast<guint>(left_s));
  auto address = adopt(g_unix_socket_address_new(socket_path.c_str()));
  g_autoptr(GError) error = nullptr;
  auto connection = adopt(g_socket_client_connect(client.get(), G_SOCKET_CONNECTABLE(address.get()), nullptr, &error));
  if (!connection) return std::unexpected(std::string(error ? error->message : "cannot connect"));
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection.get()));
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection.get()));
  char buf[16] = {};
  gsize got = 0;
  if (g_output_stream_write_all(out, kOpenWindow.data(), kOpenWindow.size(), nullptr, nullptr, &error) &&
      g_input_stream_read_all(in, buf, kOpened.size(), &got, nullptr, &error) && std::string_view(buf, got) == kOpened)
    return {};
  return std::unexpected(std::string(error ? error->message : "the running program did not answer"));
}

// Listens for later starts and names the socket in the lock file. An error text when later
// starts cannot reach this program (they then wait their bound and end).
std::expected<void, std::string> listen_for_later_starts(int lock_fd, const std::string& key,
                                                         std::function<void()>& bring_forward) {
  std::filesystem::path dir = g_get_user_runtime_dir();
  (void)fsio::make_dirs(dir.native(), 0700);
  std::string socket_path = (dir / fmt::format("frim-{}.sock", key)).native();
  if (socket_path.size() >= sizeof(sockaddr_un::sun_path))
    return std::unexpected(fmt::format("the socket path {} is too long", socket_path));
  // A socket left by a program that ended is ours to replace: the lock says no other runs.
  ::unlink(socket_path.c_str());
  GSocketService* service = g_socket_service_new();
  auto address = adopt(g_unix_socket_address_new(socket_path.c_str()));
  g_autoptr(GError) error = nullptr;
  if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service), address.get(), G_SOCKET_TYPE_STREAM,
                                     G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error))
    return std::unexpected(fmt::format("cannot listen on {}: {}", socket_path, error->message));
  ::chmod(socket_path.c_str(), 0600);
  g_signal_connect(service, "incoming", G_CALLBACK(on_incoming), new Listener{std::move(bring_forward)});
  g_socket_service_start(service);
  std::string line = socket_path + "\n";
  if (::ftruncate(lock_fd, 0) != 0 || fsio::write_fd(lock_fd, line) != 0)
    return std::unexpected(fmt::format("cannot name the socket in the lock file: {}", g_strerror(errno)));
  return {};
}

}  // namespace

std::expected<Instance, std::string> claim_single_instance(const std::filesystem::path& config_dir,
                                                           std::function<void()> bring_forward) {
  auto alone = [](const std::string& why) {
    std::fprintf(stderr, "Frim: other starts on this configuration folder cannot find this one: %s\n", why.c_str());
    return Instance::First;
  };
  (void)fsio::make_dirs(config_dir.native(), 0700);
  const std::string lock_path = (config_dir / kLockName).native();
  // Held until the program ends: the descriptor is never closed.
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return alone(fmt::format("cannot open {}: {}", lock_path, g_strerror(errno)));

  const gint64 deadline = g_get_monotonic_time() + kAnswerWaitUs;
  std::string last = "no answer";
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      if (auto listening = listen_for_later_starts(fd, instance_key(config_dir), bring_forward); !listening)
        return alone(listening.error());
      return Instance::First;
    }
    if (errno != EWOULDBLOCK) {
      int e = errno;
      ::close(fd);
      return alone(fmt::format("cannot lock {}: {}", lock_path, g_strerror(e)));
    }
    // The running program may still be starting: its lock comes before its socket. And it
    // may end meanwhile, leaving the folder to this start.
    std::string socket_path = socket_named_in(fd);
    if (socket_path.empty()) {
      last = "the running program has not named its socket";
    } else if (auto asked = ask_once(socket_path, deadline); asked) {
      ::close(fd);
      return Instance::HandedOver;
    } else {
      last = asked.error();
    }
    if (g_get_monotonic_time() >= deadline) break;
    g_usleep(100 * 1000);
  }
  ::close(fd);
  return std::unexpected(fmt::format("another Frim holds this configuration folder but does not answer ({})", last));
}

}  // namespace frim::shell
