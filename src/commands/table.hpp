#pragma once
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "commands/args.hpp"
#include "commands/host.hpp"
#include "commands/reply.hpp"
#include "util/json.hpp"

namespace frim::commands {

enum class Kind { Main, Pool, Task };

// One call as a command sees it: its arguments, the calling window (empty when the
// caller has none) and the shell.
struct Call {
  std::string name;
  Args args;
  std::string window;
  Host& host;
};

using RunFn = Result (*)(Call&);

struct Row {
  std::string_view name;
  Kind kind;
  RunFn run;
  // The two sessions commands report a failed job by its description alone.
  bool bare_worker_failure = false;
};

std::span<const Row> rows();
// Exact, case-sensitive, whole-name match; null for an unknown name.
const Row* find_row(std::string_view name);

std::string not_found_text(std::string_view name);

// Sent exactly once, on the main thread.
using Reply = std::function<void(Result)>;

// The invoke handler: answers false (and replies nothing) for an unknown name. Main
// commands reply before it returns; the others reply when their job or task ends.
// `payload` null stands for a body that is not a JSON object.
bool invoke(Host& host, std::string name, std::shared_ptr<const Json> payload, std::string window, Reply reply);

// Runs a row the way the dispatcher does (exposed so tests can drive rows of their own).
bool invoke_row(const Row& row, Host& host, std::shared_ptr<const Json> payload, std::string window, Reply reply);

// As `invoke_row`, from a request's text, parsed where the command runs (on its worker for
// the job kinds). Text that is not a JSON object stands for a missing payload.
bool invoke_row_text(const Row& row, Host& host, std::string body, std::string window, Reply reply);

// The payload a request's text stands for: null when it is not a JSON object.
std::shared_ptr<const Json> parse_payload(std::string_view body);

}  // namespace frim::commands
