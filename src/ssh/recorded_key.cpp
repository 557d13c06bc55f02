#include "ssh/recorded_key.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <memory>

#include "util/base64.hpp"
#include "util/text.hpp"

namespace frim::ssh {
namespace {

struct KeyType {
  std::string_view name;
  KeyFamily family;
  Curve curve;
  bool certificate;
};

using F = KeyFamily;
// The key types OpenSSH reads in known_hosts, by their full names only ("ED25519" is
// none). The RSA signature names are names of RSA keys to it too.
constexpr KeyType kTypes[] = {
    {"ssh-ed25519", F::Ed25519, Curve::None, false},
    {"ssh-ed25519-cert-v01@openssh.com", F::Ed25519, Curve::None, true},
    {"sk-ssh-ed25519@openssh.com", F::Ed25519Sk, Curve::None, false},
    {"sk-ssh-ed25519-cert-v01@openssh.com", F::Ed25519Sk, Curve::None, true},
    {"ecdsa-sha2-nistp256", F::Ecdsa, Curve::P256, false},
    {"ecdsa-sha2-nistp256-cert-v01@openssh.com", F::Ecdsa, Curve::P256, true},
    {"ecdsa-sha2-nistp384", F::Ecdsa, Curve::P384, false},
    {"ecdsa-sha2-nistp384-cert-v01@openssh.com", F::Ecdsa, Curve::P384, true},
    {"ecdsa-sha2-nistp521", F::Ecdsa, Curve::P521, false},
    {"ecdsa-sha2-nistp521-cert-v01@openssh.com", F::Ecdsa, Curve::P521, true},
    {"sk-ecdsa-sha2-nistp256@openssh.com", F::EcdsaSk, Curve::P256, false},
    {"sk-ecdsa-sha2-nistp256-cert-v01@openssh.com", F::EcdsaSk, Curve::P256, true},
    {"ssh-dss", F::Dsa, Curve::None, false},
    {"ssh-dss-cert-v01@openssh.com", F::Dsa, Curve::None, true},
    {"ssh-rsa", F::Rsa, Curve::None, false},
    {"ssh-rsa-cert-v01@openssh.com", F::Rsa, Curve::None, true},
    {"rsa-sha2-256", F::Rsa, Curve::None, false},
    {"rsa-sha2-256-cert-v01@openssh.com", F::Rsa, Curve::None, true},
    {"rsa-sha2-512", F::Rsa, Curve::None, false},
    {"rsa-sha2-512-cert-v01@openssh.com", F::Rsa, Curve::None, true},
};

const KeyType* type_from_name(std::string_view name) {
  for (const auto& t : kTypes)
    if (name == t.name) return &t;
  return nullptr;
}

Curve curve_from_curve_name(std::string_view name) {
  if (name == "nistp256") return Curve::P256;
  if (name == "nistp384") return Curve::P384;
  if (name == "nistp521") return Curve::P521;
  return Curve::None;
}

struct CurveFacts {
  std::string_view type_name, curve_name;
  enum ssh_keytypes_e libssh_type;
  std::size_t coordinate_bytes;
  int order_bits;
};

CurveFacts facts_of(Curve c) {
  switch (c) {
    case Curve::P384: return {"ecdsa-sha2-nistp384", "nistp384", SSH_KEYTYPE_ECDSA_P384, 48, 384};
    case Curve::P521: return {"ecdsa-sha2-nistp521", "nistp521", SSH_KEYTYPE_ECDSA_P521, 66, 521};
    default: return {"ecdsa-sha2-nistp256", "nistp256", SSH_KEYTYPE_ECDSA_P256, 32, 256};
  }
}

// base64 as OpenSSH's decoder takes it: white space anywhere is skipped, the text ends
// at "=" padding (only white space may follow it) or at a whole group, and the bits
// past the last whole byte must be zero.
std::optional<std::string> decode_base64(std::string_view text) {
  static const auto table = [] {
    std::array<std::int8_t, 256> t{};
    t.fill(-1);
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i)
      t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return t;
  }();
  std::string out;
  int state = 0;
  std::size_t i = 0;
  bool padded = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (text::is_ascii_space(c)) continue;
    if (c == '=') {
      padded = true;
      break;
    }
    const int v = table[static_cast<unsigned char>(c)];
    if (v < 0) return std::nullopt;
    // `out` ends with the byte being filled, or after state 0 with whole bytes only.
    switch (state) {
      case 0: out.push_back(static_cast<char>(v << 2)); break;
      case 1:
        out.back() = static_cast<char>(out.back() | (v >> 4));
        out.push_back(static_cast<char>((v & 0x0f) << 4));
        break;
      case 2:
        out.back() = static_cast<char>(out.back() | (v >> 2));
        out.push_back(static_cast<char>((v & 0x03) << 6));
        break;
      case 3: out.back() = static_cast<char>(out.back() | v); break;
    }
    state = (state + 1) % 4;
  }
  if (!padded) {
    if (state != 0) return std::nullopt;
    return out;
  }
  if (state < 2) return std::nullopt;
  ++i;
  auto skip_space = [&] {
    while (i < text.size() && text::is_ascii_space(text[i])) ++i;
  };
  if (state == 2) {
    skip_space();
    if (i == text.size() || text[i] != '=') return std::nullopt;
    ++i;
  }
  skip_space();
  if (i != text.size() || out.back() != 0) return std::nullopt;
  out.pop_back();
  return out;
}

// The SSH wire encoding, read the way OpenSSH's buffer functions read it.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : rest_(bytes) {}
  bool done() const { return rest_.empty(); }

  bool skip(std::size_t n) {
    if (rest_.size() < n) return false;
    rest_.remove_prefix(n);
    return true;
  }
  bool string(std::string_view& s) {
    if (rest_.size() < 4) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(rest_.data());
    const std::size_t len = (std::size_t{p[0]} << 24) | (std::size_t{p[1]} << 16) | (std::size_t{p[2]} << 8) | p[3];
    if (rest_.size() - 4 < len) return false;
    s = rest_.substr(4, len);
    rest_.remove_prefix(4 + len);
    return true;
  }
  bool skip_string() {
    std::string_view s;
    return string(s);
  }
  // A NUL may only end it, and then is no part of it.
  bool cstring(std::string_view& s) {
    if (!string(s)) return false;
    const std::size_t nul = s.find('\0');
    if (nul != std::string_view::npos && nul + 1 != s.size()) return false;
    s = s.substr(0, nul);
    return true;
  }
  // A positive number (a set top bit is a negative one) of at most 16384 bits, with
  // its leading zeros dropped.
  bool mpint(std::string_view& s) {
    constexpr std::size_t kMaxBytes = 16384 / 8;
    if (!string(s)) return false;
    if (!s.empty() && (static_cast<unsigned char>(s[0]) & 0x80) != 0) return false;
    if (s.size() > kMaxBytes + 1 || (s.size() == kMaxBytes + 1 && s[0] != 0)) return false;
    while (!s.empty() && s[0] == 0) s.remove_prefix(1);
    return true;
  }

 private:
  std::string_view rest_;
};

void append_part(std::string& to, std::string_view part) {
  const auto n = static_cast<std::uint32_t>(part.size());
  for (int shift = 24; shift >= 0; shift -= 8) to.push_back(static_cast<char>((n >> shift) & 0xff));
  to.append(part);
}

int bit_length(std::string_view number) {
  while (!number.empty() && number[0] == 0) number.remove_prefix(1);
  if (number.empty()) return 0;
  return static_cast<int>((number.size() - 1) * 8) + std::bit_width(static_cast<unsigned char>(number[0]));
}

// An uncompressed point on the curve, neither coordinate so small that the key would
// be weak (OpenSSH's check of a public ECDSA key).
bool valid_point(Curve curve, std::string_view point) {
  const CurveFacts f = facts_of(curve);
  if (point.size() != 1 + 2 * f.coordinate_bytes || point[0] != 0x04) return false;
  if (bit_length(point.substr(1, f.coordinate_bytes)) <= f.order_bits / 2 ||
      bit_length(point.substr(1 + f.coordinate_bytes)) <= f.order_bits / 2)
    return false;
  // Whether it lies on the curve the library's import checks.
  std::string blob;
  append_part(blob, f.type_name);
  append_part(blob, f.curve_name);
  append_part(blob, point);
  ssh_key key = nullptr;
  const bool ok = ssh_pki_import_pubkey_base64(base64::encode(blob).c_str(), f.libssh_type, &key) == SSH_OK;
  ssh_key_free(key);
  return ok;
}

// The public numbers of a key of `family` (a certificate's certified key), into `key`.
bool read_public_parts(Reader& r, KeyFamily family, Curve named_curve, RecordedKey& key) {
  std::string_view a, b, c, d;
  switch (family) {
    case F::Rsa: {
      // e, then the modulus.
      if (!r.mpint(a) || !r.mpint(b)) return false;
      const int bits = bit_length(b);
      if (bits < 1024 || bits > 16384) return false;
      append_part(key.material, a);
      append_part(key.material, b);
      return true;
    }
    case F::Dsa:
      if (!r.mpint(a) || !r.mpint(b) || !r.mpint(c) || !r.mpint(d)) return false;
      for (auto part : {a, b, c, d}) append_part(key.material, part);
      return true;
    case F::Ecdsa:
    case F::EcdsaSk: {
      if (!r.cstring(a) || !r.string(b)) return false;
      const Curve curve = curve_from_curve_name(a);
      if (curve == Curve::None || curve != named_curve || !valid_point(curve, b)) return false;
      key.curve = curve;
      append_part(key.material, b);
      if (family == F::EcdsaSk) {
        if (!r.cstring(c)) return false;
        append_part(key.material, c);
      }
      return true;
    }
    case F::Ed25519:
    case F::Ed25519Sk:
      if (!r.string(a) || a.size() != 32) return false;
      append_part(key.material, a);
      if (family == F::Ed25519Sk) {
        if (!r.cstring(b)) return false;
        append_part(key.material, b);
      }
      return true;
  }
  return false;
}

// A key blob: its own type name first, then the key; all of it, nothing after.
std::optional<RecordedKey> read_blob(std::string_view blob) {
  Reader r(blob);
  std::string_view name;
  if (!r.cstring(name)) return std::nullopt;
  const KeyType* type = type_from_name(name);
  if (!type) return std::nullopt;
  RecordedKey key;
  key.family = type->family;
  key.certificate = type->certificate;
  // A certificate starts with its nonce and ends with what it says of the key; the key
  // it certifies is what a revocation compares.
  if (key.certificate && !r.skip_string()) return std::nullopt;
  if (!read_public_parts(r, type->family, type->curve, key)) return std::nullopt;
  if (key.certificate) {
    // Serial, type, key id, principals, validity, options, extensions, reserved, the
    // signing key and the signature.
    if (!r.skip(8) || !r.skip(4) || !r.skip_string() || !r.skip_string() || !r.skip(16)) return std::nullopt;
    for (int i = 0; i < 5; ++i)
      if (!r.skip_string()) return std::nullopt;
  }
  if (!r.done()) return std::nullopt;
  return key;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::optional<RecordedKey> read_recorded_key(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  // The type name ends at a blank; a line that ends with it holds no key.
  std::size_t end = 0;
  while (end < text.size() && !is_blank(text[end])) ++end;
  if (end == text.size()) return std::nullopt;
  const std::string_view name = text.substr(0, end);
  const KeyType* type = type_from_name(name);
  if (!type) return std::nullopt;
  text.remove_prefix(end);
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  end = 0;
  while (end < text.size() && !is_blank(text[end])) ++end;
  auto blob = decode_base64(text.substr(0, end));
  if (!blob) return std::nullopt;
  auto key = read_blob(*blob);
  // The line's type must be the key's: family, certificate or not, and for ECDSA the
  // curve.
  if (!key || key->family != type->family || key->certificate != type->certificate) return std::nullopt;
  if (key->family == F::Ecdsa && key->curve != type->curve) return std::nullopt;
  return key;
}

std::optional<RecordedKey> recorded_form(ssh_key key) {
  char* b64 = nullptr;
  if (ssh_pki_export_pubkey_base64(key, &b64) != SSH_OK || !b64) return std::nullopt;
  auto blob = decode_base64(b64);
  ssh_string_free_char(b64);
  if (!blob) return std::nullopt;
  return read_blob(*blob);
}

std::string_view type_name(const RecordedKey& key) {
  for (const auto& t : kTypes)
    if (t.family == key.family && t.certificate == key.certificate && t.curve == key.curve) return t.name;
  return "unknown";
}

bool same_key(const RecordedKey& a, const RecordedKey& b) {
  return a.certificate == b.certificate && same_public_key(a, b);
}

bool same_public_key(const RecordedKey& a, const RecordedKey& b) {
  return a.family == b.family && a.curve == b.curve && a.material == b.material;
}

bool algorithm_wants(std::string_view name, const RecordedKey& key) {
  if (key.certificate) return false;
  for (const auto& t : kTypes)
    if (name == t.name) return !t.certificate && t.family == key.family && t.curve == key.curve;
  return false;
}

}  // namespace frim::ssh
