/*
 * Writes and reads whole files as raw bytes, creating missing parent folders on write. invoke_many
 * feeds a batch of JSON requests to one driver process through its stdin and parses each non-empty
 * output line as a JSON reply. call_ok and call_err wrap invoke, recording a non-fatal test
 * failure when the outcome is not the expected one.
 */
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

#include "support/driver.hpp"
#include "support/temp_dir.hpp"
#include "util/json.hpp"
#include "util/process.hpp"

namespace frim::testing {

namespace fs = std::filesystem;

inline void write_file(const std::string& path, std::string_view data) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(data.data(), static_cast<std::streamsize>(data.size()));
  // ofstream sets failbit rather than throwing, so this one check catches a failed open and a
  // failed write.
  if (!f) throw std::runtime_error("cannot write " + path);
}

inline std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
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
  // Requests are newline-separated, one JSON document per line; the driver is given no flag but
  // --stdin.
  for (const auto& r : requests) ro.stdin_data += r.dump() + "\n";
  auto out = process::run(opts, ro);
  if (!out) throw std::runtime_error("cannot start the driver");
  std::vector<Json> lines;
  std::istringstream in(out->out);
  // Blank lines are skipped.
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(Json::parse(line));
  return lines;
}

inline Json call_ok(const std::string& cmd, const Json& args, const InvokeOptions& o = {}) {
  Invoked r = invoke(cmd, args, o);
  // EXPECT rather than ASSERT, so the test keeps running and callers still get the reply.
  EXPECT_TRUE(r.ok) << cmd << " failed: " << r.error;
  return r.reply;
}

inline std::string call_err(const std::string& cmd, const Json& args, const InvokeOptions& o = {}) {
  Invoked r = invoke(cmd, args, o);
  EXPECT_FALSE(r.ok) << cmd << " unexpectedly answered " << r.reply.dump();
  return r.error;
}

}  // namespace frim::testing
