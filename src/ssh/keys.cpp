#include "ssh/keys.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>

#include "ssh/text.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"

namespace frim::ssh {
namespace {

// Private keys are a few kilobytes; anything far larger is not one.
constexpr off_t kMaxKeyFile = 1 << 20;

std::optional<std::string> usable_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !text::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

std::expected<std::string, std::string> read_key_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(text::os_error(errno));
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return std::unexpected(text::os_error(e));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(std::string("not a regular file"));
  }
  if (st.st_size > kMaxKeyFile) {
    ::close(fd);
    return std::unexpected(fmt::format("file too large for a private key ({} bytes)", st.st_size));
  }
  std::string data;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return std::unexpected(text::os_error(e));
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
    if (data.size() > static_cast<std::size_t>(kMaxKeyFile)) {
      ::close(fd);
      return std::unexpected(std::string("file too large for a private key"));
    }
  }
  ::close(fd);
  if (!text::is_valid_utf8(data)) return std::unexpected(std::string("the file is not valid UTF-8 text"));
  return data;
}

// Whether the key needs a passphrase. The reader must never be handed an encrypted key
// without one: the PEM reader would fall back to asking on the terminal.
bool is_encrypted(const std::string& text) {
  constexpr std::string_view kBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
  constexpr std::string_view kEnd = "-----END OPENSSH PRIVATE KEY-----";
  auto b = text.find(kBegin);
  if (b != std::string::npos) {
    auto e = text.find(kEnd, b);
    if (e == std::string::npos) return false;
    std::string body = strip_all_ws(std::string_view(text).substr(b + kBegin.size(), e - b - kBegin.size()));
    auto blob = base64::decode_strict(body);
    constexpr std::string_view kMagic("openssh-key-v1\0", 15);
    if (!blob || blob->size() < kMagic.size() + 4 || blob->compare(0, kMagic.size(), kMagic) != 0) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(blob->data()) + kMagic.size();
    std::size_t len = (std::size_t{p[0]} << 24) | (std::size_t{p[1]} << 16) | (std::size_t{p[2]} << 8) | p[3];
    if (kMagic.size() + 4 + len > blob->size()) return false;
    return std::string_view(blob->data() + kMagic.size() + 4, len) != "none";
  }
  return text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string::npos ||
         text.find("Proc-Type: 4,ENCRYPTED") != std::string::npos;
}

}  // namespace

std::string private_key_path(const SshTarget& target) {
  std::string path = target.key_path && !is_blank(*target.key_path) ? *target.key_path : "~/.ssh/id_ed25519";
  if (path.starts_with("~/")) {
    auto home = usable_env("HOME");
    if (!home) home = usable_env("USERPROFILE");
    if (home) {
      while (!home->empty() && home->back() == '/') home->pop_back();
      path = *home + "/" + path.substr(2);
    }
  }
  return path;
}

std::expected<PrivateKey, std::string> load_private_key(const SshTarget& target) {
  std::string path = private_key_path(target);
  auto text = read_key_file(path);
  if (!text) return std::unexpected(fmt::format("Could not read SSH key '{}': {}", path, text.error()));
  bool encrypted = is_encrypted(*text);
  if (encrypted && !target.key_passphrase)
    return std::unexpected(std::string("SSH key is passphrase-protected; provide keyPassphrase"));
  // A passphrase is always passed: an unencrypted key ignores it.
  const std::string passphrase = encrypted ? *target.key_passphrase : std::string();
  ssh_key key = nullptr;
  int rc = ssh_pki_import_privkey_base64(text->c_str(), passphrase.c_str(), nullptr, nullptr, &key);
  if (rc != SSH_OK || !key) {
    if (encrypted) return std::unexpected(std::string("Could not decrypt SSH key: wrong passphrase or damaged key"));
    return std::unexpected(fmt::format("Could not read SSH key '{}': not a private key the reader understands", path));
  }
  return PrivateKey(key);
}

}  // namespace frim::ssh
