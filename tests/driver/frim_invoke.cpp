// Runs the command table headless, without a window, for tests and benchmarks.
//
//   frim-invoke NAME 'JSON-ARGS'   reply JSON on stdout (exit 0) or the error text on
//                                  stderr (exit 1); events first, one JSON line each.
//   frim-invoke --stdin            one request a line, {"id", "cmd", "args"}, all run
//                                  concurrently as the bridge would; one JSON line per
//                                  reply ({"id", "ok", "reply"|"error"}) and per event
//                                  ({"event", "payload"}), until stdin closes and every
//                                  call has answered.
#include <glib.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "commands/table.hpp"
#include "util/app_info.hpp"
#include "util/json_write.hpp"
#include "util/runtime.hpp"

namespace {

using frim::Json;
namespace cmd = frim::commands;

// Writes to standard output a buffer at a time as the reply is serialised, as the window
// serialises it: a reply holding a large file's text is not built in memory once more as
// one string.
std::mutex g_out;
void print_line(const Json& j) {
  std::lock_guard lock(g_out);
  auto put = [](std::string& piece) {
    std::fwrite(piece.data(), 1, piece.size(), stdout);
    piece.clear();
  };
  std::string out;
  frim::write_json(j, out, put);
  out += '\n';
  put(out);
  std::fflush(stdout);
}

class DriverHost final : public cmd::Host {
 public:
  void emit(const std::string& event, const Json& payload) override {
    Json j = Json::object();
    j["event"] = event;
    j["payload"] = payload;
    print_line(j);
  }
  cmd::WindowApi* window(const std::string&) override { return nullptr; }
  cmd::Status open_window(const cmd::WindowSpec&) override {
    return std::unexpected(std::string("windows cannot be opened without a display"));
  }
  std::filesystem::path config_dir() const override {
    return std::filesystem::path(g_get_user_config_dir()) / frim::kAppIdentifier;
  }
};

// Moved, never copied, as the program does: a copy recurses once per level and a deeply
// nested request would overflow the stack.
std::shared_ptr<const Json> parse_payload(Json given) {
  if (given.is_object()) return std::make_shared<Json>(std::move(given));
  return nullptr;
}

int run_one(const std::string& name, const std::string& args_text) {
  DriverHost host;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  int code = 1;
  std::shared_ptr<const Json> payload;
  try {
    payload = parse_payload(Json::parse(args_text));
  } catch (const std::exception&) {
  }
  auto reply = [&](cmd::Result r) {
    if (r) {
      print_line(*r);
      code = 0;
    } else {
      std::lock_guard lock(g_out);
      std::fprintf(stderr, "%s\n", r.error().c_str());
    }
    g_main_loop_quit(loop);
  };
  frim::runtime::post_main([&] {
    if (!cmd::invoke(host, name, payload, "", reply)) reply(std::unexpected(cmd::not_found_text(name)));
  });
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return code;
}

int run_stdin() {
  DriverHost host;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  int pending = 0;
  bool input_done = false;
  auto maybe_quit = [&] {
    if (input_done && pending == 0) g_main_loop_quit(loop);
  };
  std::thread reader([&] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      frim::runtime::post_main([&, line] {
        Json req;
        try {
          req = Json::parse(line);
        } catch (const std::exception& e) {
          Json out = Json::object();
          out["id"] = nullptr;
          out["ok"] = false;
          out["error"] = std::string("unreadable request: ") + e.what();
          print_line(out);
          return;
        }
        if (!req.is_object()) req = Json::object();
        Json id = req.contains("id") ? std::move(req["id"]) : Json(nullptr);
        std::string name = req.contains("cmd") && req["cmd"].is_string() ? req["cmd"].get<std::string>() : "";
        Json args = req.contains("args") ? std::move(req["args"]) : Json(nullptr);
        ++pending;
        auto reply = [&, id](cmd::Result r) {
          Json out = Json::object();
          out["id"] = id;
          out["ok"] = r.has_value();
          if (r)
            out["reply"] = std::move(*r);
          else
            out["error"] = r.error();
          print_line(out);
          --pending;
          maybe_quit();
        };
        if (!cmd::invoke(host, name, parse_payload(std::move(args)), "", reply))
          reply(std::unexpected(cmd::not_found_text(name)));
      });
    }
    frim::runtime::post_main([&] {
      input_done = true;
      maybe_quit();
    });
  });
  g_main_loop_run(loop);
  reader.join();
  g_main_loop_unref(loop);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  if (argc == 2 && std::string(argv[1]) == "--stdin") return run_stdin();
  if (argc == 2 || argc == 3) return run_one(argv[1], argc == 3 ? argv[2] : "{}");
  std::fprintf(stderr, "usage: frim-invoke NAME ['JSON-ARGS'] | frim-invoke --stdin\n");
  return 2;
}
