/*
 * Turns a JSON value into an SshTarget, either from an object by member name or from an array by
 * position, with errors worded like a typed deserializer's. Both readers pass each value to
 * `take`, which checks it against its field's type and stores it, so the same bad value gives the
 * same error either way. Fields not given keep SshTarget's defaults: port 0, auth type "password",
 * and no key or password.
 */
#include "ssh/target.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

namespace frim::ssh {
namespace {

using Error = std::unexpected<std::string>;

// Names a value's kind for error texts. Strings and floats appear as their JSON text, so a string
// keeps its quotes; integers appear by value, and containers only by kind.
std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::string: return fmt::format("string {}", v.dump());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::string wrong_type(const Json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(v), expected);
}

enum Field { Host, Port, User, AuthType, KeyPath, KeyPassphrase, Password, kFieldCount };
constexpr std::array<std::string_view, kFieldCount> kKeys = {"host",    "port",          "user",    "authType",
                                                             "keyPath", "keyPassphrase", "password"};

// Checks one value against its field's type and stores it.
std::optional<std::string> take(Field f, const Json& v, SshTarget& t) {
  switch (f) {
    case Host:
    case User:
    case AuthType: {
      if (!v.is_string()) return wrong_type(v, "a string");
      std::string& dst = f == Host ? t.host : f == User ? t.user : t.auth_type;
      dst = v.get<std::string>();
      return std::nullopt;
    }
    case Port: {
      // Only unsigned integers up to 65535 fit. A signed integer, as -1 is, gets the same value
      // error: 70000 and -1 both give "invalid value: integer `…`, expected u16". A float or a
      // string gets the type error instead.
      if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n > 65535) return fmt::format("invalid value: integer `{}`, expected u16", n);
        t.port = static_cast<std::uint16_t>(n);
        return std::nullopt;
      }
      if (v.is_number_integer()) return fmt::format("invalid value: integer `{}`, expected u16", v.get<std::int64_t>());
      return wrong_type(v, "u16");
    }
    default: {
      // These three optional fields also take null, which clears any value stored earlier.
      std::optional<std::string>& dst = f == KeyPath ? t.key_path : f == KeyPassphrase ? t.key_passphrase : t.password;
      if (v.is_null()) {
        dst.reset();
        return std::nullopt;
      }
      if (!v.is_string()) return wrong_type(v, "a string");
      dst = v.get<std::string>();
      return std::nullopt;
    }
  }
}

std::expected<SshTarget, std::string> read_object(const Json& obj) {
  // The reader walks members in ascending byte order of their keys, so which error
  // comes first does not depend on the order the caller wrote them in.
  std::vector<std::pair<std::string_view, const Json*>> members;
  for (auto it = obj.begin(); it != obj.end(); ++it) members.emplace_back(it.key(), &it.value());
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  SshTarget t;
  std::array<bool, kFieldCount> seen{};
  for (const auto& [key, value] : members) {
    auto found = std::find(kKeys.begin(), kKeys.end(), key);
    // Members with unknown keys are skipped without error.
    if (found == kKeys.end()) continue;
    auto f = static_cast<Field>(found - kKeys.begin());
    // A key met a second time is refused.
    if (seen[f]) return Error(fmt::format("duplicate field `{}`", key));
    seen[f] = true;
    if (auto err = take(f, *value, t)) return Error(*err);
  }
  // Host is checked before user, so an object missing both reports host. Every other field may be
  // absent.
  if (!seen[Host]) return Error(std::string("missing field `host`"));
  if (!seen[User]) return Error(std::string("missing field `user`"));
  return t;
}

std::expected<SshTarget, std::string> read_array(const Json& arr) {
  constexpr std::string_view kExpect = "struct SshTarget with 7 elements";
  if (arr.empty()) return Error(fmt::format("invalid length 0, expected {}", kExpect));
  if (arr.size() > kFieldCount)
    return Error(fmt::format("invalid length {}, expected fewer elements in array", arr.size()));
  SshTarget t;
  // Index i fills Field i: host, port, user, authType, keyPath, keyPassphrase, password. Trailing
  // elements after user may be left out.
  for (std::size_t i = 0; i < arr.size(); ++i) {
    if (i == User && arr.size() <= User) break;
    if (auto err = take(static_cast<Field>(i), arr[i], t)) return Error(*err);
  }
  // An array without a user element fails here, but only after its host and port were checked, so
  // a type error in those is reported first.
  if (arr.size() <= User) return Error(fmt::format("invalid length 2, expected {}", kExpect));
  return t;
}

}  // namespace

// Matches the member default of SshTarget::auth_type.
std::string default_auth_type() { return "password"; }

// Anything other than an object or an array, null included, is refused with a type error naming
// what it got.
std::expected<SshTarget, std::string> read_target(const Json& value) {
  if (value.is_object()) return read_object(value);
  if (value.is_array()) return read_array(value);
  return Error(wrong_type(value, "struct SshTarget"));
}

}  // namespace frim::ssh
