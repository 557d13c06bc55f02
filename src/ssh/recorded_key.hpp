#pragma once
#include <libssh/libssh.h>

#include <optional>
#include <string>
#include <string_view>

// A public key as OpenSSH reads one from a known-hosts line and compares it with the
// server's: known_hosts is a file the user shares with ssh, so a line must mean the
// same key, or no key, to both programs.
namespace frim::ssh {

enum class KeyFamily { Rsa, Dsa, Ecdsa, Ed25519, EcdsaSk, Ed25519Sk };
enum class Curve { None, P256, P384, P521 };

struct RecordedKey {
  KeyFamily family = KeyFamily::Ed25519;
  Curve curve = Curve::None;
  bool certificate = false;
  // The public numbers in one canonical form (a certificate's: those of the key it
  // certifies), so two keys are the same when these are.
  std::string material;
};

// The key of a known-hosts line from its key type field on ("type base64 comment"), or
// nothing where OpenSSH would pass the line over: a type it does not know (a short name
// such as "ED25519" included), base64 that
// does not decode, a blob that is cut short, has bytes after the key or is of another
// type or curve than the line names, an RSA modulus under 1024 bits, an ECDSA point off
// its curve.
std::optional<RecordedKey> read_recorded_key(std::string_view text);

// The server's key in the same form; nothing when it cannot be read so.
std::optional<RecordedKey> recorded_form(ssh_key key);

// OpenSSH's full name of the key's type ("ssh-ed25519", "ecdsa-sha2-nistp384").
std::string_view type_name(const RecordedKey& key);

// The same key, certificate or not alike.
bool same_key(const RecordedKey& a, const RecordedKey& b);
// The same public key, whether either is a certificate or not (what a revocation names).
bool same_public_key(const RecordedKey& a, const RecordedKey& b);

// Whether a plain key of this type is what the host key algorithm `name` asks for
// ("rsa-sha2-512" asks for an RSA key, "ecdsa-sha2-nistp384" for a P-384 one).
bool algorithm_wants(std::string_view name, const RecordedKey& key);

}  // namespace frim::ssh
