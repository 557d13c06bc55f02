#include "shell/single_instance.hpp"

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string_view>

#include "shell/gobject.hpp"
#include "system/folder_hold.hpp"
#include "util/fsio.hpp"

namespace frim::shell {

namespace {

constexpr std::string_view kOpenWindow = "open-window\n";
constexpr std::string_view kOpened = "opened\n";
// How long a later start waits for the running program's answer. A program that answers at
// all does so within a moment; one that is stopped or hung may never, and the later start
// must not wait for good nor run beside it.
constexpr gint64 kAnswerWaitUs = 10 * G_USEC_PER_SEC;

// The running program's socket, in the abstract namespace: no file that a deleted folder, a
// runtime folder of its own or another hand could take away. Named from the user and the
// folder's real path, so that every start on one folder finds it, by whichever name it was
// reached.
std::string socket_name(const std::string& real_dir) {
  std::string key = fmt::format("{}\n{}", ::getuid(), real_dir);
  g_autofree char* sum = g_compute_checksum_for_string(G_CHECKSUM_SHA256, key.c_str(), -1);
  return fmt::format("frim-{}", std::string_view(sum).substr(0, 32));
}

GSocketAddress* socket_address(const std::string& name) {
  return g_unix_socket_address_new_with_type(name.c_str(), -1, G_UNIX_SOCKET_ADDRESS_ABSTRACT);
}

// Anyone may take a name in the abstract namespace; only this user's programs are heard.
bool same_user(GSocket* socket) {
  g_autoptr(GCredentials) peer = g_socket_get_credentials(socket, nullptr);
  return peer && g_credentials_get_unix_user(peer, nullptr) == ::getuid();
}

struct Listener {
  std::function<void()> bring_forward;
};

gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer user_data) {
  auto* listener = static_cast<Listener*>(user_data);
  GSocket* socket = g_socket_connection_get_socket(connection);
  if (!same_user(socket)) return TRUE;
  // A caller that never writes must not hold the windows up.
  g_socket_set_timeout(socket, 2);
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

// One try at the running program's socket, bounded by `deadline`.
std::expected<void, std::string> ask_once(const std::string& name, gint64 deadline) {
  gint64 left_s = std::max<gint64>(1, (deadline - g_get_monotonic_time() + G_USEC_PER_SEC - 1) / G_USEC_PER_SEC);
  auto client = adopt(g_socket_client_new());
  g_socket_client_set_timeout(client.get(), static_cast<guint>(left_s));
  auto address = adopt(socket_address(name));
  g_autoptr(GError) error = nullptr;
  auto connection = adopt(g_socket_client_connect(client.get(), G_SOCKET_CONNECTABLE(address.get()), nullptr, &error));
  if (!connection) return std::unexpected(std::string(error ? error->message : "cannot connect"));
  if (!same_user(g_socket_connection_get_socket(connection.get())))
    return std::unexpected(std::string("the socket belongs to another user"));
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection.get()));
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection.get()));
  char buf[16] = {};
  gsize got = 0;
  if (g_output_stream_write_all(out, kOpenWindow.data(), kOpenWindow.size(), nullptr, nullptr, &error) &&
      g_input_stream_read_all(in, buf, kOpened.size(), &got, nullptr, &error) && std::string_view(buf, got) == kOpened)
    return {};
  return std::unexpected(std::string(error ? error->message : "the running program did not answer"));
}

enum class Listening { Yes, Taken, Failed };

// Takes the socket's name for this program and listens for later starts there. `Taken` while
// another program has the name: one that holds the folder as it was before it was deleted.
Listening listen_for_later_starts(const std::string& name, std::function<void()>& bring_forward, std::string& why) {
  auto service = adopt(g_socket_service_new());
  auto address = adopt(socket_address(name));
  g_autoptr(GError) error = nullptr;
  if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service.get()), address.get(), G_SOCKET_TYPE_STREAM,
                                     G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error)) {
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_ADDRESS_IN_USE)) return Listening::Taken;
    why = fmt::format("cannot listen on @{}: {}", name, error->message);
    return Listening::Failed;
  }
  // Lives as long as the program.
  GSocketService* kept = service.release();
  g_signal_connect(kept, "incoming", G_CALLBACK(on_incoming), new Listener{std::move(bring_forward)});
  g_socket_service_start(kept);
  return Listening::Yes;
}

}  // namespace

std::expected<Instance, std::string> claim_single_instance(const std::filesystem::path& config_dir,
                                                           std::function<void()> bring_forward) {
  auto alone = [](const std::string& why) {
    std::fprintf(stderr, "Frim: other starts on this configuration folder cannot find this one: %s\n", why.c_str());
    return Instance::First;
  };
  (void)fsio::make_dirs(config_dir.native(), 0700);
  auto real = fsio::real_path(config_dir.native());
  if (!real) return alone(fmt::format("cannot resolve {}: {}", config_dir.native(), g_strerror(real.error())));
  const std::string name = socket_name(*real);

  const gint64 deadline = g_get_monotonic_time() + kAnswerWaitUs;
  std::string last = "no answer";
  bool have_lock = false;
  bool no_locks = false;
  for (;;) {
    if (!have_lock && !no_locks) {
      int e = system::hold_folder(config_dir.native());
      have_lock = e == 0;
      if (e != 0 && e != EWOULDBLOCK) {
        // No lock to be had here (a file system without them): the socket's name alone decides.
        std::fprintf(stderr, "Frim: cannot lock %s: %s\n", real->c_str(), g_strerror(e));
        no_locks = true;
      }
    }
    if (have_lock || no_locks) {
      std::string why;
      switch (listen_for_later_starts(name, bring_forward, why)) {
        case Listening::Yes: return Instance::First;
        case Listening::Failed: return alone(why);
        case Listening::Taken:
          // A program that holds this folder as it was before it was deleted and made again:
          // it is the running one, and this start hands over to it.
          break;
      }
    }
    // The running program may still be starting: its lock comes before its socket. And it
    // may end meanwhile, leaving the folder to this start.
    if (auto asked = ask_once(name, deadline); asked)
      return Instance::HandedOver;
    else
      last = asked.error();
    if (g_get_monotonic_time() >= deadline) break;
    g_usleep(100 * 1000);
  }
  return std::unexpected(fmt::format("another Frim holds this configuration folder but does not answer ({})", last));
}

}  // namespace frim::shell
