#include "util/env.hpp"

#include <cstdlib>

#include "util/text.hpp"

namespace frim::env {

std::optional<std::string> text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !frim::text::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

std::string home_dir() {
  if (auto v = text("USERPROFILE")) return *v;
  if (auto v = text("HOME")) return *v;
  return ".";
}

}  // namespace frim::env
