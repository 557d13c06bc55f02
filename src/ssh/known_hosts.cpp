#include "ssh/known_hosts.hpp"
#include "util/text.hpp"

#include <fcntl.h>
#include <glib.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "ssh/text.hpp"
#include "util/base64.hpp"
#include "util/fsio.hpp"

namespace frim::ssh {
namespace {

struct KeyFree {
  void operator()(ssh_key k) const { ssh_key_free(k); }
};
using KeyPtr = std::unique_ptr<ssh_key_struct, KeyFree>;

bool is_certificate(ssh_key key) {
  switch (ssh_key_type(key)) {
    case SSH_KEYTYPE_DSS_CERT01:
    case SSH_KEYTYPE_RSA_CERT01:
    case SSH_KEYTYPE_ECDSA_P256_CERT01:
    case SSH_KEYTYPE_ECDSA_P384_CERT01:
    case SSH_KEYTYPE_ECDSA_P521_CERT01:
    case SSH_KEYTYPE_ED25519_CERT01:
    case SSH_KEYTYPE_SK_ECDSA_CERT01:
    case SSH_KEYTYPE_SK_ED25519_CERT01: return true;
    default: return false;
  }
}

// Far beyond any real known-hosts file. A larger one, like one that is no regular file
// (a FIFO would hold the open or the read forever, a device never ends), is not read.
constexpr std::uint64_t kMaxKnownHostsBytes = 64ull << 20;
constexpr const char* kTooLarge = "it is larger than 64 MiB";

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Opens `path` without waiting on it and only when it is a regular file; -1 otherwise,
// with `not_regular` set when the path opened but is something else.
int open_regular(const std::string& path, int flags, mode_t mode = 0, std::string* not_regular = nullptr) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, mode);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    if (not_regular) *not_regular = text::os_error(errno);
    ::close(fd);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    if (not_regular) *not_regular = S_ISDIR(st.st_mode) ? "it is a folder" : "it is not a regular file";
    ::close(fd);
    return -1;
  }
  return fd;
}

std::vector<std::string_view> split_spaces(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (;;) {
    std::size_t sp = line.find(' ', start);
    if (sp == std::string_view::npos) {
      fields.push_back(line.substr(start));
      return fields;
    }
    fields.push_back(line.substr(start, sp - start));
    start = sp + 1;
  }
}

bool hashed_entry_matches(std::string_view entry, std::string_view name) {
  // |1|salt|hash
  std::string_view rest = entry.substr(3);
  std::size_t bar = rest.find('|');
  if (bar == std::string_view::npos) return false;
  auto salt = base64::decode_strict(rest.substr(0, bar));
  auto hash = base64::decode_strict(rest.substr(bar + 1));
  if (!salt || !hash) return false;
  GHmac* mac = g_hmac_new(G_CHECKSUM_SHA1, reinterpret_cast<const guchar*>(salt->data()), salt->size());
  g_hmac_update(mac, reinterpret_cast<const guchar*>(name.data()), static_cast<gssize>(name.size()));
  guint8 digest[20];
  gsize len = sizeof digest;
  g_hmac_get_digest(mac, digest, &len);
  g_hmac_unref(mac);
  return hash->size() == len && std::memcmp(hash->data(), digest, len) == 0;
}

bool host_list_matches(std::string_view list, std::string_view name) {
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = list.find(',', start);
    std::string_view entry =
        list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (entry.substr(0, 3) == "|1|") {
      if (hashed_entry_matches(entry, name)) return true;
    } else if (entry == name) {
      return true;
    }
    if (comma == std::string_view::npos) return false;
    start = comma + 1;
  }
}

KeyPtr key_from_field(std::string_view field) {
  std::string b64;
  for (char c : field)
    if (c != '\r' && c != '\n') b64 += c;
  auto blob = base64::decode_strict(b64);
  if (!blob || blob->size() < 4) return nullptr;
  // The blob names its own type in its first string.
  const auto* p = reinterpret_cast<const unsigned char*>(blob->data());
  std::size_t len = (std::size_t{p[0]} << 24) | (std::size_t{p[1]} << 16) | (std::size_t{p[2]} << 8) | p[3];
  if (len > blob->size() - 4) return nullptr;
  std::string type_name = blob->substr(4, len);
  enum ssh_keytypes_e type = ssh_key_type_from_name(type_name.c_str());
  if (type == SSH_KEYTYPE_UNKNOWN) return nullptr;
  ssh_key key = nullptr;
  if (ssh_pki_import_pubkey_base64(b64.c_str(), type, &key) != SSH_OK) return nullptr;
  return KeyPtr(key);
}

}  // namespace

std::optional<std::string> home_dir() {
  if (const char* h = std::getenv("HOME")) return std::string(h);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* result = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) != 0 || !result || !pw.pw_dir) return std::nullopt;
  return std::string(pw.pw_dir);
}

std::optional<std::string> known_hosts_path() {
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home + "/.ssh/known_hosts";
}

std::string lookup_name(std::string_view host, std::uint16_t port) {
  if (port == 22) return std::string(host);
  return fmt::format("[{}]:{}", host, port);
}

HostLookup lookup_host_key(const std::string& file, std::string_view host, std::uint16_t port, ssh_key server_key,
                           std::string* why) {
  auto unreadable = [&](std::string reason) {
    if (why) *why = std::move(reason);
    return HostLookup::Unreadable;
  };
  std::string not_regular;
  Fd f{open_regular(file, O_RDONLY, 0, &not_regular)};
  if (!not_regular.empty()) return unreadable(std::move(not_regular));
  if (f.fd < 0) {
    // One that cannot be opened counts as empty, unless it is there and is no file at
    // all (a socket, say, which no open reaches).
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return unreadable("it is not a regular file");
    return HostLookup::Unusable;
  }
  struct stat st {};
  if (fstat(f.fd, &st) != 0) return unreadable(text::os_error(errno));
  if (static_cast<std::uint64_t>(st.st_size) > kMaxKnownHostsBytes) return unreadable(kTooLarge);

  const std::string name = lookup_name(host, port);
  bool known = false;
  // One line at a time, so memory follows the longest line rather than the file. A
  // line feed never stands inside a UTF-8 sequence, so checking each line checks the
  // whole file.
  auto take_line = [&](std::string_view line) -> std::optional<HostLookup> {
    if (!text::is_valid_utf8(line)) return HostLookup::Failed;
    if (line.front() == '#') return std::nullopt;
    auto fields = split_spaces(line);
    if (fields.size() < 3) return std::nullopt;
    if (!host_list_matches(fields[0], name)) return std::nullopt;
    KeyPtr recorded = key_from_field(fields[2]);
    if (!recorded) return HostLookup::Failed;
    if (ssh_key_type(recorded.get()) != ssh_key_type(server_key)) return std::nullopt;
    if (ssh_key_cmp(recorded.get(), server_key, SSH_KEY_CMP_PUBLIC) != 0) return HostLookup::Failed;
    known = true;
    return std::nullopt;
  };

  std::string line;
  std::vector<char> buf(65536);
  std::uint64_t total = 0;
  for (;;) {
    ssize_t n = ::read(f.fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return unreadable(text::os_error(errno));
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    // It grew while we read it.
    if (total > kMaxKnownHostsBytes) return unreadable(kTooLarge);
    std::string_view chunk(buf.data(), static_cast<std::size_t>(n));
    for (;;) {
      std::size_t lf = chunk.find('\n');
      if (lf == std::string_view::npos) {
        line.append(chunk);
        break;
      }
      std::string_view whole = chunk.substr(0, lf + 1);
      if (!line.empty()) {
        line.append(whole);
        whole = line;
      }
      if (auto verdict = take_line(whole)) return *verdict;
      line.clear();
      chunk.remove_prefix(lf + 1);
    }
  }
  if (!line.empty())
    if (auto verdict = take_line(line)) return *verdict;
  return known ? HostLookup::Known : HostLookup::Unusable;
}

bool learn_host_key(const std::string& home, std::string_view host, std::uint16_t port, ssh_key server_key) {
  std::string dir = home + "/.ssh";
  if (g_mkdir_with_parents(dir.c_str(), 0777) != 0) return false;
  std::string file = dir + "/known_hosts";
  int fd = open_regular(file, O_RDWR | O_APPEND | O_CREAT, 0666);
  if (fd < 0) return false;
  bool ok = false;
  char* b64 = nullptr;
  do {
    struct stat st {};
    if (fstat(fd, &st) != 0) break;
    bool need_lf = true;
    if (st.st_size > 0) {
      char last = 0;
      if (pread(fd, &last, 1, st.st_size - 1) != 1) break;
      need_lf = last != '\n';
    }
    if (ssh_pki_export_pubkey_base64(server_key, &b64) != SSH_OK || !b64) break;
    const char* type = ssh_key_type_to_char(ssh_key_type(server_key));
    if (!type) break;
    std::string line = fmt::format("{}{} {} {}\n", need_lf ? "\n" : "", lookup_name(host, port), type, b64);
    ok = fsio::write_fd(fd, line) == 0;
  } while (false);
  if (b64) ssh_string_free_char(b64);
  ::close(fd);
  return ok;
}

std::expected<void, std::string> check_host_key(std::string_view host, std::uint16_t port, ssh_key server_key) {
  const std::string refused = "Unknown server key";
  if (is_certificate(server_key)) return std::unexpected(refused);
  auto home = home_dir();
  if (!home) return std::unexpected(refused);
  const std::string file = *home + "/.ssh/known_hosts";
  std::string why;
  switch (lookup_host_key(file, host, port, server_key, &why)) {
    case HostLookup::Known: return {};
    case HostLookup::Unusable: (void)learn_host_key(*home, host, port, server_key); return {};
    case HostLookup::Failed: return std::unexpected(refused);
    case HostLookup::Unreadable:
      return std::unexpected(fmt::format("the known hosts file {} could not be read: {}", file, why));
  }
  return std::unexpected(refused);
}

}  // namespace frim::ssh
