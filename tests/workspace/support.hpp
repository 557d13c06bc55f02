#pragma once
// Shared by the workspace and system tests: temporary folders, files, and calls through
// the headless driver.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "util/json.hpp"
#include "util/process.hpp"

namespace frim::testing {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "frim-test-XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    if (!made) throw std::runtime_error("mkdtemp failed");
    // Canonical, so tests can compare with resolved paths.
    path_ = fs::canonical(made).string();
  }
  ~TempDir() {
    std::error_code ec;
    // Make anything a test locked up removable again.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
      if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(std::string_view rel) const { return path_ + "/" + std::string(rel); }

 private:
  std::string path_;
};

inline void write_file(const std::string& path, std::string_view data) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

inline std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

struct Invoked {
  bool ok = false;
  Json reply;         // when ok
  std::string error;  // when not
};

struct InvokeOptions {
  std::vector<std::pair<std::string, std::string>> env;
  std::vector<std::string> unset_env;
  std::optional<std::string> cwd;
};

// One command through the headless driver, exactly as the bridge would run it.
inline Invoked invoke(const std::string& cmd, const Json& args, const InvokeOptions& o = {}) {
  process::Options opts;
  if (!o.unset_env.empty()) {
    opts.argv.push_back("env");
    for (const auto& v : o.unset_env) opts.argv.push_back("-u" + v);
  }
  opts.argv.push_back(FRIM_INVOKE);
  opts.argv.push_back(cmd);
  opts.argv.push_back(args.dump());
  opts.env_set = o.env;
  opts.cwd = o.cwd;
  auto out = process::run(opts);
  if (!out) throw std::runtime_error("cannot start the driver");
  Invoked r;
  r.ok = out->status.code == 0;
  if (r.ok) {
    std::string last = out->out;
    while (!last.empty() && last.back() == '\n') last.pop_back();
    auto nl = last.rfind('\n');
    r.reply = Json::parse(nl == std::string::npos ? last : last.substr(nl + 1));
  } else {
    r.error = out->err;
    if (!r.error.empty() && r.error.back() == '\n') r.error.pop_back();
  }
  return r;
}

// Several requests in one driver process, run concurrently; the reply lines in the order
// they were printed.
inline std::vector<Json> invoke_many(const std::vector<Json>& requests, const InvokeOptions& o = {}) {
  process::Options opts;
  opts.argv = {FRIM_INVOKE, "--stdin"};
  opts.stdin_mode = process::Stdin::Pipe;
  opts.env_set = o.env;
  opts.cwd = o.cwd;
  process::RunOptions ro;
  for (const auto& r : requests) ro.stdin_data += r.dump() + "\n";
  auto out = process::run(opts, ro);
  if (!out) throw std::runtime_error("cannot start the driver");
  std::vector<Json> lines;
  std::istringstream in(out->out);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(Json::parse(line));
  return lines;
}

inline Json call_ok(const std::string& cmd, const Json& args, const InvokeOptions& o = {}) {
  Invoked r = invoke(cmd, args, o);
  EXPECT_TRUE(r.ok) << cmd << " failed: " << r.error;
  return r.reply;
}

inline std::string call_err(const std::string& cmd, const Json& args, const InvokeOptions& o = {}) {
  Invoked r = invoke(cmd, args, o);
  EXPECT_FALSE(r.ok) << cmd << " unexpectedly answered " << r.reply.dump();
  return r.error;
}

}  // namespace frim::testing
