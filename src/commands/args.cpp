/*
 * Reads typed values out of a command's JSON payload and refuses bad input by throwing ArgError.
 * Every getter starts with find, which insists the payload is an object and then looks the key up.
 * Each getter then applies its own rule for an absent key, null and the expected kind. Required
 * getters refuse an absent key; the `opt_` ones map absent or null to nullopt, or to false for the
 * boolean. Every refusal goes through fail, whose message names the key, the command and, where
 * useful, the kind actually found.
 */
#include "commands/args.hpp"

#include <fmt/format.h>

namespace frim::commands {

void Args::fail(const char* key, const std::string& why) const {
  // For example, key `path` on command `list_directory` with a number gives "invalid args `path`
  // for command `list_directory`: expected a string, found a number".
  throw ArgError(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, why));
}

const Json* Args::find(const char* key) const {
  // A null payload, which stands for a raw-bytes body, or any non-object fails on the first key
  // asked for, even an optional one.
  if (!payload_ || !payload_->is_object()) fail(key, "the arguments are not a JSON object");
  auto it = payload_->find(key);
  return it == payload_->end() ? nullptr : &*it;
}

namespace {
// Gives kind names with their article for error messages. Floats get their own wording, so `2.5`
// passed where a count is expected reads differently from a negative integer.
const char* kind_name(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    case Json::value_t::number_float: return "a number with a fraction or exponent";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "a number";
    default: return "an unreadable value";
  }
}
}  // namespace

bool is_plain_uint(const Json& v) {
  // nlohmann reads non-negative integer literals as unsigned; anything written with a
  // fraction or exponent (2.5, 1e3, 3.0) or beyond 64 bits comes out as a float.
  return v.is_number_unsigned();
}

std::string Args::string(const char* key) const { return string_ref(key); }

const std::string& Args::string_ref(const char* key) const {
  const Json* v = find(key);
  if (!v) fail(key, "missing required key");
  if (!v->is_string()) fail(key, fmt::format("expected a string, found {}", kind_name(*v)));
  // Returns a reference into the payload itself. It is valid only while that Json lives and no
  // copy of the string is made.
  return v->get_ref<const std::string&>();
}

std::optional<std::string> Args::opt_string(const char* key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) fail(key, fmt::format("expected a string or null, found {}", kind_name(*v)));
  return v->get<std::string>();
}

bool Args::opt_bool(const char* key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return false;
  if (!v->is_boolean()) fail(key, fmt::format("expected a boolean or null, found {}", kind_name(*v)));
  return v->get<bool>();
}

std::optional<std::uint64_t> Args::opt_uint(const char* key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  // Negative integers, and numbers written like `3.0` or `1e3`, fail here.
  if (!is_plain_uint(*v))
    fail(key, fmt::format("expected a non-negative whole number or null, found {}", kind_name(*v)));
  return v->get<std::uint64_t>();
}

std::vector<Header> Args::headers(const char* key) const {
  const Json* v = find(key);
  if (!v) fail(key, "missing required key");
  if (!v->is_array()) fail(key, fmt::format("expected an array of [name, value] pairs, found {}", kind_name(*v)));
  std::vector<Header> out;
  out.reserve(v->size());
  for (const auto& pair : *v) {
    // Each element must be exactly two strings, such as ["Accept", "text/plain"]. A single bad
    // pair fails the whole key.
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
      fail(key, "expected each element to be a [name, value] pair of strings");
    out.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  return out;
}

std::optional<std::vector<std::uint16_t>> Args::opt_ports(const char* key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_array()) fail(key, fmt::format("expected an array of ports or null, found {}", kind_name(*v)));
  std::vector<std::uint16_t> out;
  out.reserve(v->size());
  for (const auto& p : *v) {
    // 0 and 65535 pass. 65536, -1 and 80.0 fail, and the cast below never narrows a larger value.
    if (!is_plain_uint(p) || p.get<std::uint64_t>() > 65535)
      fail(key, "expected each port to be a whole number from 0 to 65535");
    out.push_back(static_cast<std::uint16_t>(p.get<std::uint64_t>()));
  }
  return out;
}

const Json& Args::object(const char* key) const {
  const Json* v = find(key);
  if (!v) fail(key, "missing required key");
  if (!v->is_object()) fail(key, fmt::format("expected an object, found {}", kind_name(*v)));
  return *v;
}

}  // namespace frim::commands
