#include "commands/bindings.hpp"

namespace frim::commands::bind {

Result http_get(Call& call) { return not_implemented(call); }
Result llm_http_post(Call& call) { return not_implemented(call); }
Result llm_http_stream_post(Call& call) { return not_implemented(call); }
Result llm_http_stream_cancel(Call& call) { return not_implemented(call); }
Result mcp_probe_server(Call& call) { return not_implemented(call); }
Result probe_url_metadata(Call& call) { return not_implemented(call); }
Result check_localhost_urls(Call& call) { return not_implemented(call); }
Result run_network_diagnostics(Call& call) { return not_implemented(call); }
Result open_external_url(Call& call) { return not_implemented(call); }
Result open_native_browser_tab(Call& call) { return not_implemented(call); }

}  // namespace frim::commands::bind
