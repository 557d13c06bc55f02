#include "commands/table.hpp"

#include <fmt/format.h>

#include <array>
#include <exception>
#include <new>
#include <unordered_map>
#include <variant>
#include <vector>

#include "commands/bindings.hpp"
#include "util/runtime.hpp"
#include "util/utf8_scan.hpp"

namespace frim::commands {
namespace {

using enum Kind;
namespace b = bind;

#define FRIM_ROW(name, kind, bare) Row{#name, kind, b::name, bare},
constexpr std::array kRows = {FRIM_COMMANDS(FRIM_ROW)};
#undef FRIM_ROW
static_assert(kRows.size() == 40);

std::string describe(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return fmt::format("job panicked: {}", ex.what());
  } catch (...) {
    return "job panicked";
  }
}

// Whether every text in `reply`, keys included, is valid UTF-8: the one thing that makes
// serialising it fail. Looking costs a fraction of serialising, which for a large file's
// text (six bytes of JSON for a control character) would be a second copy of it all.
bool all_text_valid(const Json& reply) {
  std::vector<const Json*> todo{&reply};
  while (!todo.empty()) {
    const Json* j = todo.back();
    todo.pop_back();
    if (j->is_string()) {
      if (!text::scan_utf8(j->get_ref<const std::string&>()).valid) return false;
    } else if (j->is_object()) {
      for (auto it = j->begin(); it != j->end(); ++it) {
        if (!text::scan_utf8(it.key()).valid) return false;
        todo.push_back(&it.value());
      }
    } else if (j->is_array()) {
      for (const auto& item : *j) todo.push_back(&item);
    }
  }
  return true;
}

// Runs the command itself. Argument errors are the shell's; anything else thrown is a
// failed job, reported per the row's rule.
Result run(const Row& row, Call& call, bool is_job) {
  try {
    Result r = row.run(call);
    if (r) {
      // Serialisation happens on the bridge; make sure it cannot fail there. Only a reply
      // that would fail is serialised here, for the exact error.
      if (!all_text_valid(*r)) (void)r->dump(-1, ' ', false, Json::error_handler_t::strict);
    }
    return r;
  } catch (const ArgError& e) {
    return std::unexpected(std::string(e.what()));
  } catch (const nlohmann::json::type_error& e) {
    return std::unexpected(fmt::format("failed to serialize the reply of `{}`: {}", row.name, e.what()));
  } catch (const std::bad_alloc&) {
    // What the command held is released by now, so the text can still be made.
    return std::unexpected(fmt::format("Out of memory while running `{}`", row.name));
  } catch (...) {
    if (!is_job) return std::unexpected(describe(std::current_exception()));
    auto why = describe(std::current_exception());
    if (row.bare_worker_failure) return std::unexpected(why);
    return std::unexpected(fmt::format("worker task failed: {}", why));
  }
}

}  // namespace

std::span<const Row> rows() { return kRows; }

const Row* find_row(std::string_view name) {
  if (name.size() < 8 || name.size() > 24) return nullptr;
  static const auto* index = [] {
    auto* m = new std::unordered_map<std::string_view, const Row*>;
    for (const auto& r : kRows) m->emplace(r.name, &r);
    return m;
  }();
  auto it = index->find(name);
  return it == index->end() ? nullptr : it->second;
}

std::string not_found_text(std::string_view name) { return fmt::format("command {} not found", name); }

std::shared_ptr<const Json> parse_payload(std::string_view body) {
  try {
    auto parsed = std::make_shared<Json>(Json::parse(body));
    if (parsed->is_object()) return parsed;
  } catch (const std::exception&) {
  }
  return nullptr;
}

namespace {

// Arguments already parsed, or the request's text still to be parsed.
using Payload = std::variant<std::shared_ptr<const Json>, std::string>;

std::shared_ptr<const Json> take_parsed(Payload& p) {
  if (auto* text = std::get_if<std::string>(&p)) {
    auto parsed = parse_payload(*text);
    std::string().swap(*text);  // the parsed value holds the text now; one copy is enough
    return parsed;
  }
  return std::get<std::shared_ptr<const Json>>(p);
}

void dispatch(const Row& row, Host& host, Payload payload, std::string window, Reply reply) {
  auto make_call = [&host, &row](const std::shared_ptr<const Json>& p, std::string w) {
    const Json* obj = (p && p->is_object()) ? p.get() : nullptr;
    return Call{std::string(row.name), Args(std::string(row.name), obj), std::move(w), host};
  };
  if (row.kind == Kind::Main) {
    auto parsed = take_parsed(payload);  // the call's arguments point into it
    Call call = make_call(parsed, std::move(window));
    reply(run(row, call, false));
    return;
  }
  // Parsed on the worker: a large sessions save parsed on the main thread would hold up
  // every window for as long.
  auto job = [&row, make_call, payload = std::move(payload), window = std::move(window),
              reply = std::move(reply)]() mutable {
    auto parsed = take_parsed(payload);
    Call call = make_call(parsed, window);
    Result r = run(row, call, true);
    runtime::post_main([reply = std::move(reply), r = std::move(r)]() mutable { reply(std::move(r)); });
  };
  if (row.kind == Kind::Pool)
    runtime::spawn_blocking(std::move(job));
  else
    runtime::spawn_task(std::move(job));
}

}  // namespace

bool invoke_row(const Row& row, Host& host, std::shared_ptr<const Json> payload, std::string window, Reply reply) {
  dispatch(row, host, std::move(payload), std::move(window), std::move(reply));
  return true;
}

bool invoke_row_text(const Row& row, Host& host, std::string body, std::string window, Reply reply) {
  dispatch(row, host, std::move(body), std::move(window), std::move(reply));
  return true;
}

bool invoke(Host& host, std::string name, std::shared_ptr<const Json> payload, std::string window, Reply reply) {
  const Row* row = find_row(name);
  if (!row) return false;
  return invoke_row(*row, host, std::move(payload), std::move(window), std::move(reply));
}

}  // namespace frim::commands
