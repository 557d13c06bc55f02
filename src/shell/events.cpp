/*
 * Serialises the payload once on the calling thread, then posts one main-thread task that passes
 * the event name and payload text to the dispatch function of each application window's page.
 */
#include "shell/events.hpp"

#include "util/json_write.hpp"
#include "util/runtime.hpp"

namespace frim::shell {

namespace {
constexpr const char* kDispatch = "window.__FRIM_INTERNALS__ && window.__FRIM_INTERNALS__.__dispatch(event, payload);";
}  // namespace

void broadcast(WindowRegistry& windows, const std::string& event, const Json& payload) {
  std::string text = json_text(payload);
  // The registry is captured by reference, so it must outlive the posted task.
  runtime::post_main([&windows, event, text = std::move(text)] {
    windows.each([&](ShellWindow& w) {
      if (!w.spec().app_window || !w.view()) return;
      GVariantDict args;
      g_variant_dict_init(&args, nullptr);
      g_variant_dict_insert(&args, "event", "s", event.c_str());
      g_variant_dict_insert(&args, "payload", "s", text.c_str());
      webkit_web_view_call_async_javascript_function(w.view(), kDispatch, -1, g_variant_dict_end(&args), nullptr,
                                                     nullptr, nullptr, nullptr, nullptr);
    });
  });
}

}  // namespace frim::shell
