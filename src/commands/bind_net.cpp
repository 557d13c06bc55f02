/*
 * Binders for the network commands. Each one reads its arguments by key through Args, which throws
 * on a missing or mistyped key, and hands them to the matching net function. Commands that take a
 * URL and headers for an HTTP request first go through check_request, before anything is sent.
 * Each result is wrapped with reply, except the stream start, which answers null.
 */
#include "commands/bindings.hpp"
#include "commands/reply.hpp"
#include "commands/windows.hpp"
#include "net/http.hpp"
#include "net/links.hpp"
#include "net/local_services.hpp"
#include "net/mcp_probe.hpp"
#include "net/stream.hpp"
#include "net/url_probe.hpp"
#include "util/try.hpp"

namespace frim::commands::bind {
namespace {

std::expected<void, std::string> check_request(const std::string& url, const std::vector<Header>& headers) {
  // The URL is checked first, and the headers are validated only when it passes.
  if (auto ok = net::check_http_url(url); !ok) return ok;
  return net::validate_headers(headers);
}

}  // namespace

Result http_get(Call& call) {
  auto url = call.args.string("url");
  auto headers = call.args.headers("headers");
  FRIM_TRY(check_request(url, headers));
  return reply(net::http_get_blocking(url, headers));
}

Result llm_http_post(Call& call) {
  auto url = call.args.string("url");
  auto headers = call.args.headers("headers");
  auto body = call.args.string("body");
  FRIM_TRY(check_request(url, headers));
  return reply(net::llm_http_post_blocking(url, headers, body));
}

Result llm_http_stream_post(Call& call) {
  auto url = call.args.string("url");
  auto headers = call.args.headers("headers");
  auto body = call.args.string("body");
  // The stream key names the stream, so llm_http_stream_cancel called with the same key reaches
  // it.
  auto key = call.args.string("streamKey");
  FRIM_TRY(check_request(url, headers));
  net::llm_http_stream_post_blocking(call.host, url, headers, key, std::move(body));
  // The reply is JSON null. The stream function is also given call.host.
  return Json(nullptr);
}

Result llm_http_stream_cancel(Call& call) {
  auto key = call.args.string("streamKey");
  return reply(net::llm_http_stream_cancel(key));
}

Result mcp_probe_server(Call& call) {
  auto transport = call.args.string("transport");
  auto command = call.args.string("command");
  return reply(net::mcp_probe_server_blocking(transport, command));
}

Result probe_url_metadata(Call& call) {
  auto url = call.args.string("url");
  return reply(net::probe_url_metadata_blocking(url));
}

Result check_localhost_urls(Call& call) {
  // An absent or null `ports` is passed on as nullopt; each port given must fit 0..65535.
  auto ports = call.args.opt_ports("ports");
  return reply(net::check_localhost_urls_blocking(ports));
}

Result run_network_diagnostics(Call&) { return reply(net::run_network_diagnostics_blocking()); }

Result open_external_url(Call& call) {
  auto url = call.args.string("url");
  return reply(net::open_external_url(url));
}

Result open_native_browser_tab(Call& call) {
  auto title = call.args.string("title");
  auto url = call.args.string("url");
  // Builds a browser window spec from the title and URL. A spec error is returned before
  // host.open_window is called.
  return reply(call.host.open_window(FRIM_TRY(browser_window_spec(title, url))));
}

}  // namespace frim::commands::bind
