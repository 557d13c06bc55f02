#include "ssh/known_hosts.hpp"
#include "util/text.hpp"

#include <fcntl.h>
#include <glib.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include "ssh/recorded_key.hpp"
#include "ssh/text.hpp"
#include "util/base64.hpp"
#include "util/fsio.hpp"

namespace frim::ssh {
namespace {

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

// Blanks, as OpenSSH reads known-hosts lines: any run of spaces and tabs parts fields.
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// OpenSSH's glob: "*" any run of characters, "?" any one; the pattern's letters are
// compared in lower case, the name comes lowered already.
bool glob_matches(std::string_view name, std::string_view pattern) {
  std::size_t n = 0, p = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || text::ascii_lower(pattern[p]) == name[n])) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// A comma-separated list of patterns, each perhaps negated with "!": the list matches
// when a pattern matches and no negated one does. OpenSSH gives up on a pattern of
// 1023 bytes or more, and the whole list then matches nothing.
bool pattern_list_matches(std::string_view list, std::string_view name) {
  constexpr std::size_t kLongestPattern = 1022;
  bool positive = false;
  std::size_t at = 0;
  while (at < list.size()) {
    bool negated = list[at] == '!';
    if (negated) ++at;
    std::size_t comma = list.find(',', at);
    std::size_t end = comma == std::string_view::npos ? list.size() : comma;
    std::string_view pattern = list.substr(at, end - at);
    if (pattern.size() > kLongestPattern) return false;
    at = comma == std::string_view::npos ? list.size() : comma + 1;
    if (!glob_matches(name, pattern)) continue;
    if (negated) return false;
    positive = true;
  }
  return positive;
}

// "|1|salt|hash", the whole host field: HMAC-SHA1 keyed with the salt over the name.
// Like OpenSSH, the field must be exactly what hashing the name with its salt writes.
bool hashed_field_matches(std::string_view field, std::string_view name) {
  constexpr std::string_view kMagic = "|1|";
  constexpr std::size_t kSha1Bytes = 20;
  if (!field.starts_with(kMagic)) return false;
  std::string_view rest = field.substr(kMagic.size());
  std::size_t bar = rest.find('|');
  if (bar == std::string_view::npos) return false;
  auto salt = base64::decode_strict(rest.substr(0, bar));
  if (!salt || salt->size() != kSha1Bytes) return false;
  GHmac* mac = g_hmac_new(G_CHECKSUM_SHA1, reinterpret_cast<const guchar*>(salt->data()), salt->size());
  g_hmac_update(mac, reinterpret_cast<const guchar*>(name.data()), static_cast<gssize>(name.size()));
  guint8 digest[kSha1Bytes];
  gsize len = sizeof digest;
  g_hmac_get_digest(mac, digest, &len);
  g_hmac_unref(mac);
  std::string expected = fmt::format("{}{}|{}", kMagic, base64::encode(*salt),
                                     base64::encode(std::string_view(reinterpret_cast<const char*>(digest), len)));
  return field == expected;
}

enum class Marker { None, Revoked, CertAuthority };

struct Entry {
  Marker marker = Marker::None;
  std::string_view hosts;
  // From the key type on.
  std::string_view key_text;
};

// A line as OpenSSH reads it: up to its line feed, as a C string; blanks before the
// first field, blank lines and "#" comments are nothing; an optional marker, the host
// patterns, then the key. A line with an unknown marker, or two, is nothing too. The
// marker word ends at the first blank after it, where OpenSSH looks for the line's
// first space: so "@revoked" and a tab still revoke here, where ssh passes over the
// line (a revocation is the one line better honoured than dropped).
std::optional<Entry> parse_entry(std::string_view line) {
  line = line.substr(0, line.find_first_of(std::string_view("\n\0", 2)));
  auto skip_blanks = [&](std::size_t at) {
    while (at < line.size() && is_blank(line[at])) ++at;
    return at;
  };
  auto field_end = [&](std::size_t at) {
    while (at < line.size() && !is_blank(line[at])) ++at;
    return at;
  };
  std::size_t at = skip_blanks(0);
  if (at == line.size() || line[at] == '#') return std::nullopt;
  Entry e;
  if (line[at] == '@') {
    const std::size_t end = field_end(at);
    const std::string_view word = line.substr(at, end - at);
    if (word == "@revoked")
      e.marker = Marker::Revoked;
    else if (word == "@cert-authority")
      e.marker = Marker::CertAuthority;
    else
      return std::nullopt;
    at = skip_blanks(end);
    if (at < line.size() && line[at] == '@') return std::nullopt;
  }
  const std::size_t end = field_end(at);
  e.hosts = line.substr(at, end - at);
  e.key_text = line.substr(end);
  return e;
}

// The look-up name as OpenSSH compares it: host names without letter case.
std::string match_name(std::string_view host, std::uint16_t port) { return text::ascii_lower(lookup_name(host, port)); }

bool hosts_match(std::string_view hosts, std::string_view name) {
  if (hosts.starts_with('|')) return hashed_field_matches(hosts, name);
  return pattern_list_matches(hosts, name);
}

enum class Scan { Read, NotOpened, Unreadable };

// Reads `file` line by line and hands each line whose hosts match `name` (a match name)
// to `on_entry` with its number and its key, none where OpenSSH would not read one.
// Bytes that are not UTF-8 mean nothing to ssh, and nothing here.
Scan scan_known_hosts(const std::string& file, std::string_view name,
                      const std::function<void(const Entry&, const std::optional<RecordedKey>&, std::size_t)>& on_entry,
                      std::string* why) {
  auto unreadable = [&](std::string reason) {
    if (why) *why = std::move(reason);
    return Scan::Unreadable;
  };
  std::string not_regular;
  Fd f{open_regular(file, O_RDONLY, 0, &not_regular)};
  if (!not_regular.empty()) return unreadable(std::move(not_regular));
  if (f.fd < 0) {
    // One that cannot be opened counts as empty, unless it is there and is no file at
    // all (a socket, say, which no open reaches).
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return unreadable("it is not a regular file");
    return Scan::NotOpened;
  }
  struct stat st {};
  if (fstat(f.fd, &st) != 0) return unreadable(text::os_error(errno));
  if (static_cast<std::uint64_t>(st.st_size) > kMaxKnownHostsBytes) return unreadable(kTooLarge);

  std::size_t number = 0;
  auto take_line = [&](std::string_view line) {
    ++number;
    auto entry = parse_entry(line);
    if (!entry || !hosts_match(entry->hosts, name)) return;
    on_entry(*entry, read_recorded_key(entry->key_text), number);
  };

  // One line at a time, so memory follows the longest line rather than the file.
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
      take_line(whole);
      line.clear();
      chunk.remove_prefix(lf + 1);
    }
  }
  if (!line.empty()) take_line(line);
  return Scan::Read;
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

bool host_field_matches(std::string_view hosts, std::string_view host, std::uint16_t port) {
  return hosts_match(hosts, match_name(host, port));
}

HostLookup lookup_host_key(const std::string& file, std::string_view host, std::uint16_t port, ssh_key server_key,
                           HostKeyFindings* findings) {
  HostKeyFindings ignored;
  HostKeyFindings& f = findings ? *findings : ignored;
  f = HostKeyFindings{};
  const auto server = recorded_form(server_key);
  // A key OpenSSH could not read either: nothing in the file can vouch for it.
  if (!server) return HostLookup::Failed;
  bool known = false;
  auto scan = scan_known_hosts(
      file, match_name(host, port),
      [&](const Entry& e, const std::optional<RecordedKey>& key, std::size_t line) {
        if (!key) {
          // An authority's line says nothing about a plain key, read or not.
          if (e.marker != Marker::CertAuthority) f.unread_lines.push_back(line);
          return;
        }
        switch (e.marker) {
          case Marker::Revoked:
            if (!f.revoked_line && same_public_key(*key, *server)) f.revoked_line = line;
            return;
          // Certificates are never accepted, so an authority trusts nothing here.
          case Marker::CertAuthority: return;
          case Marker::None: break;
        }
        // As ssh decides: any line holding the key makes it known; else the last line
        // for the host, of whatever type, is the key it changed from.
        if (known) return;
        if (same_key(*key, *server)) {
          known = true;
        } else {
          f.changed_line = line;
          f.recorded_type = std::string(type_name(*key));
        }
      },
      &f.why);
  switch (scan) {
    case Scan::Read: break;
    case Scan::NotOpened: return HostLookup::Unusable;
    case Scan::Unreadable: return HostLookup::Unreadable;
  }
  if (f.revoked_line) return HostLookup::Revoked;
  if (known) return HostLookup::Known;
  return f.changed_line ? HostLookup::Failed : HostLookup::Unusable;
}

std::string host_key_algorithms(std::string_view host, std::uint16_t port, std::string_view offered) {
  std::vector<RecordedKey> keys;
  auto file = known_hosts_path();
  if (!file) return std::string(offered);
  auto scan = scan_known_hosts(
      *file, match_name(host, port),
      [&](const Entry& e, const std::optional<RecordedKey>& key, std::size_t) {
        if (key && e.marker == Marker::None) keys.push_back(*key);
      },
      nullptr);
  if (scan != Scan::Read) return std::string(offered);
  auto recorded = [&](std::string_view algorithm) {
    return std::ranges::any_of(keys, [&](const RecordedKey& k) { return algorithm_wants(algorithm, k); });
  };
  std::vector<std::string_view> names;
  for (std::size_t at = 0; at <= offered.size();) {
    std::size_t comma = std::min(offered.find(',', at), offered.size());
    names.push_back(offered.substr(at, comma - at));
    at = comma + 1;
  }
  // As ssh does: the list as it is when the host has a key of the first one's type.
  if (recorded(names.front())) return std::string(offered);
  std::string first, last;
  for (auto name : names) {
    std::string& to = recorded(name) ? first : last;
    if (!to.empty()) to += ',';
    to += name;
  }
  if (first.empty()) return last;
  if (last.empty()) return first;
  return first + "," + last;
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

namespace {

// "line 5", "lines 5 and 7", "lines 5, 7, 9, 11, 13 and 2 more".
std::string line_list(const std::vector<std::size_t>& lines) {
  constexpr std::size_t kShown = 5;
  std::vector<std::string> parts;
  for (std::size_t i = 0; i < lines.size() && i < kShown; ++i) parts.push_back(std::to_string(lines[i]));
  if (lines.size() > kShown) parts.push_back(fmt::format("{} more", lines.size() - kShown));
  std::string out = parts.size() == 1 ? "line " : "lines ";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += i + 1 == parts.size() ? " and " : ", ";
    out += parts[i];
  }
  return out;
}

}  // namespace

std::expected<void, std::string> check_host_key(std::string_view host, std::uint16_t port, ssh_key server_key) {
  const std::string refused = "Unknown server key";
  auto refuse = [&](std::string_view reason) { return std::unexpected(fmt::format("{}: {}", refused, reason)); };
  if (is_certificate(server_key)) return refuse("the server showed a host certificate, which is not accepted");
  auto home = home_dir();
  if (!home) return refuse("there is no home folder to hold the known hosts file");
  const std::string file = *home + "/.ssh/known_hosts";
  const char* type = ssh_key_type_to_char(ssh_key_type(server_key));
  const std::string server = fmt::format("the server's {} host key", type ? type : "unknown");
  HostKeyFindings found;
  switch (lookup_host_key(file, host, port, server_key, &found)) {
    case HostLookup::Known: return {};
    case HostLookup::Unusable: (void)learn_host_key(*home, host, port, server_key); return {};
    case HostLookup::Failed: {
      if (!found.changed_line) return refuse(server + " could not be read");
      std::string why = fmt::format("{} differs from the {} key in the known hosts file {}:{}", server,
                                    found.recorded_type, file, found.changed_line);
      // Why a line the user meant for the key may not have counted.
      if (!found.unread_lines.empty())
        why += fmt::format("; {} for this host could not be read", line_list(found.unread_lines));
      return refuse(why);
    }
    case HostLookup::Revoked:
      return std::unexpected(
          fmt::format("{} is marked as revoked in the known hosts file {}:{}", server, file, found.revoked_line));
    case HostLookup::Unreadable:
      return std::unexpected(fmt::format("the known hosts file {} could not be read: {}", file, found.why));
  }
  return std::unexpected(refused);
}

}  // namespace frim::ssh
