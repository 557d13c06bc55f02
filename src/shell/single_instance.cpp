#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstdio>
#include <optional>
#include <string_view>

#include "shell/gobject.hpp"
#include "util/fsio.hpp"

namespace frim::shell {

namespace {

constexpr std::string_view kOpenWindow = "open-window\n";
constexpr std::string_view kOpened = "opened\n";

// The folder's path made into a name the bus and the file system both take.
std::string instance_key(const std::filesystem::path& config_dir) {
  g_autofree char* sum = g_compute_checksum_for_string(G_CHECKSUM_SHA256, config_dir.c_str(), -1);
  return std::string(sum).substr(0, 24);
}

// A bus GLib would reach without starting one of its own (it may launch a bus daemon when
// none is configured).
bool session_bus_configured() {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  struct stat st;
  return ::stat((std::filesystem::path(runtime) / "bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// ---- on the session bus ----

std::function<void()>* bus_open_window = nullptr;

void on_activate(GApplication*, gpointer) {
  if (bus_open_window) (*bus_open_window)();
}

// Null when the bus cannot be used after all; the caller takes the other route.
std::optional<Instance> claim_on_bus(const std::string& key, std::function<void()>& open_window) {
  std::string id = fmt::format("dev.frim.desktop.i{}", key);
  GApplication* app = g_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_autoptr(GError) error = nullptr;
  if (!g_application_register(app, nullptr, &error) || !g_application_get_dbus_connection(app)) {
    if (!g_application_get_is_remote(app)) {
      g_object_unref(app);
      return std::nullopt;
    }
  }
  if (g_application_get_is_remote(app)) {
    // Sends the activation and waits until it has left.
    g_application_run(app, 0, nullptr);
    g_object_unref(app);
    return Instance::HandedOver;
  }
  // The first program keeps the name for its whole life.
  bus_open_window = new std::function<void()>(std::move(open_window));
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), nullptr);
  g_application_hold(app);
  return Instance::First;
}

// ---- without a bus: a lock and a socket in the runtime folder ----

struct Listener {
  std::function<void()> open_window;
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
  listener->open_window();
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
  g_output_stream_write_all(out, kOpened.data(), kOpened.size(), nullptr, nullptr, nullptr);
  return TRUE;
}

std::expected<void, std::string> ask_first(const std::string& socket_path) {
  std::string last = "no answer";
  // The first program may still be starting: its lock comes before its socket.
  for (int attempt = 0; attempt < 50; ++attempt) {
    auto client = adopt(g_socket_client_new());
    auto address = adopt(g_unix_socket_address_new(socket_path.c_str()));
    g_autoptr(GError) error = nullptr;
    auto connection =
        adopt(g_socket_client_connect(client.get(), G_SOCKET_CONNECTABLE(address.get()), nullptr, &error));
    if (connection) {
      GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection.get()));
      GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection.get()));
      char buf[16] = {};
      gsize got = 0;
      if (g_output_stream_write_all(out, kOpenWindow.data(), kOpenWindow.size(), nullptr, nullptr, &error) &&
          g_input_stream_read_all(in, buf, kOpened.size(), &got, nullptr, &error) &&
          std::string_view(buf, got) == kOpened)
        return {};
      last = error ? error->message : "the running program did not answer";
    } else {
      last = error ? error->message : "cannot connect";
    }
    g_usleep(100 * 1000);
  }
  return std::unexpected(last);
}

std::expected<Instance, std::string> claim_in_runtime_dir(const std::string& key, std::function<void()>& open_window) {
  std::filesystem::path dir = g_get_user_runtime_dir();
  (void)fsio::make_dirs(dir.native(), 0700);
  std::string base = (dir / fmt::format("frim-{}", key)).native();
  std::string lock_path = base + ".lock";
  std::string socket_path = base + ".sock";
  auto alone = [](const std::string& why) {
    std::fprintf(stderr, "Frim: other starts on this configuration folder cannot find this one: %s\n", why.c_str());
    return Instance::First;
  };
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return alone(fmt::format("cannot open {}: {}", lock_path, g_strerror(errno)));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    ::close(fd);
    if (e != EWOULDBLOCK) return alone(fmt::format("cannot lock {}: {}", lock_path, g_strerror(e)));
    auto asked = ask_first(socket_path);
    if (!asked)
      return std::unexpected(
          fmt::format("another Frim holds this configuration folder but does not answer ({})", asked.error()));
    return Instance::HandedOver;
  }
  // Held until the program ends (the descriptor is never closed). A socket left by a
  // program that ended is ours to replace.
  ::unlink(socket_path.c_str());
  GSocketService* service = g_socket_service_new();
  auto address = adopt(g_unix_socket_address_new(socket_path.c_str()));
  g_autoptr(GError) error = nullptr;
  if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service), address.get(), G_SOCKET_TYPE_STREAM,
                                     G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error))
    return alone(fmt::format("cannot listen on {}: {}", socket_path, error->message));
  ::chmod(socket_path.c_str(), 0600);
  g_signal_connect(service, "incoming", G_CALLBACK(on_incoming), new Listener{std::move(open_window)});
  g_socket_service_start(service);
  return Instance::First;
}

}  // namespace

std::expected<Instance, std::string> claim_single_instance(const std::filesystem::path& config_dir,
                                                           std::function<void()> open_window) {
  const std::string key = instance_key(config_dir);
  if (session_bus_configured())
    if (auto claimed = claim_on_bus(key, open_window)) return *claimed;
  return claim_in_runtime_dir(key, open_window);
}

}  // namespace frim::shell
