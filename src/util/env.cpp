/*
 * Reads environment variables as UTF-8 text and changes some of them at startup. Before each
 * change it records the value the person had, in one process-wide list that set_by_default
 * exposes.
 */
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

namespace {
std::vector<std::pair<std::string, std::optional<std::string>>>& defaults() {
  // Allocated once and never freed, so the list stays usable even during static destruction.
  static auto* set = new std::vector<std::pair<std::string, std::optional<std::string>>>;
  return *set;
}
}  // namespace

void set_default(const char* name, const char* value) {
  if (text(name)) return;
  // A value that is set but not valid UTF-8 gets replaced, but its raw bytes are still recorded
  // here.
  const char* had = std::getenv(name);
  defaults().emplace_back(name, had ? std::optional<std::string>(had) : std::nullopt);
  ::setenv(name, value, 1);
}

void set_for_engine(const char* name, const char* value) {
  const char* had = std::getenv(name);
  defaults().emplace_back(name, had ? std::optional<std::string>(had) : std::nullopt);
  ::setenv(name, value, 1);
}

const std::vector<std::pair<std::string, std::optional<std::string>>>& set_by_default() { return defaults(); }

}  // namespace frim::env
