#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "util/json.hpp"

namespace frim::commands {

// Thrown by the reader on the first bad key; the dispatcher turns it into the reply and
// never lets it cross the command boundary.
struct ArgError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using Header = std::pair<std::string, std::string>;

// Reads a call's payload key by key, with the shell's rules: absent or JSON null is
// refused unless the kind admits null; wrong kinds are refused naming key and command.
class Args {
 public:
  // `payload` null (not an object) stands for a raw-bytes body.
  Args(std::string command, const Json* payload) : command_(std::move(command)), payload_(payload) {}

  std::string string(const char* key) const;
  // The same string where the payload holds it, for a large text that is only read.
  const std::string& string_ref(const char* key) const;
  std::optional<std::string> opt_string(const char* key) const;
  bool opt_bool(const char* key) const;
  std::optional<std::uint64_t> opt_uint(const char* key) const;
  std::vector<Header> headers(const char* key) const;
  std::optional<std::vector<std::uint16_t>> opt_ports(const char* key) const;
  const Json& object(const char* key) const;

  [[noreturn]] void fail(const char* key, const std::string& why) const;
  const std::string& command() const { return command_; }

 private:
  const Json* find(const char* key) const;
  std::string command_;
  const Json* payload_;
};

// A whole JSON number without fraction or exponent, non-negative, fitting 64 bits.
bool is_plain_uint(const Json& v);

}  // namespace frim::commands
