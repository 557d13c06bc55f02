#pragma once
// Calls through the headless driver, exactly as the bridge would run them: the one way
// every area's tests reach the command table.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.hpp"
#include "util/process.hpp"

namespace frim::testing {

struct Invoked {
  bool ok = false;           // the command answered
  int code = -1;             // the driver's exit status, or the answer's (0 or 1) over standard input
  Json reply;                // when ok
  std::string error;         // when not: the error text
  std::string out, err;      // the driver's own output
  std::vector<Json> events;  // payloads of the event lines, in order
  std::vector<Json> lines;   // every output line over standard input, in order
};

struct InvokeOptions {
  std::vector<std::pair<std::string, std::string>> env;
  std::vector<std::string> unset_env;
  std::optional<std::string> cwd;
  // The request as a line on standard input, since a large one would not fit in a
  // command-line argument; the answer then comes back as a line too, after any events.
  bool over_stdin = false;
  std::optional<std::chrono::milliseconds> timeout;
};

inline Invoked invoke(const std::string& cmd, const Json& args, const InvokeOptions& o = {}) {
  process::Options opts;
  process::RunOptions ro;
  if (!o.unset_env.empty()) {
    opts.argv.push_back("env");
    for (const auto& v : o.unset_env) opts.argv.push_back("-u" + v);
  }
  opts.argv.push_back(FRIM_INVOKE);
  if (o.over_stdin) {
    opts.argv.push_back("--stdin");
    opts.stdin_mode = process::Stdin::Pipe;
    ro.stdin_data = Json{{"id", 1}, {"cmd", cmd}, {"args", args}}.dump() + "\n";
  } else {
    opts.argv.push_back(cmd);
    opts.argv.push_back(args.dump());
  }
  opts.env_set = o.env;
  opts.cwd = o.cwd;
  if (o.timeout) ro.timeout = *o.timeout;
  auto run = process::run(opts, ro);
  Invoked r;
  if (!run) return r;
  r.out = run->out;
  r.err = run->err;
  if (o.over_stdin) {
    std::string_view text = r.out;
    while (!text.empty()) {
      auto nl = text.find('\n');
      std::string_view line = text.substr(0, nl);
      text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
      if (line.empty()) continue;
      Json j = Json::parse(line);
      r.lines.push_back(j);
      if (j.contains("event")) {
        r.events.push_back(j["payload"]);
      } else if (j["ok"].get<bool>()) {
        r.ok = true;
        r.code = 0;
        r.reply = j["reply"];
      } else {
        r.code = 1;
        r.error = j["error"];
      }
    }
    return r;
  }
  r.code = run->status.code.value_or(-1);
  r.ok = r.code == 0;
  if (r.ok) {
    std::string last = r.out;
    while (!last.empty() && last.back() == '\n') last.pop_back();
    auto nl = last.rfind('\n');
    Json parsed = Json::parse(nl == std::string::npos ? last : last.substr(nl + 1), nullptr, false);
    if (!parsed.is_discarded()) r.reply = std::move(parsed);
  } else {
    r.error = r.err;
    if (!r.error.empty() && r.error.back() == '\n') r.error.pop_back();
  }
  return r;
}

}  // namespace frim::testing
