#pragma once
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace frim::shell {

class Shell;

// Bridge calls are requests on the app scheme below this path.
inline constexpr std::string_view kBridgePath = "/__frim/";

// A fresh secret for the bridge; it lives only in the top frame of application windows.
std::string new_bridge_token();
// The page's internals object, carrying the token and the app's origin.
std::string internals_script(const std::string& token);

// Answers one bridge request: `rest` is its path after `kBridgePath`, either
// "invoke/{command}" or "window/{operation}" on the calling window.
void answer_bridge_request(Shell& shell, WebKitURISchemeRequest* request, std::string_view rest);

}  // namespace frim::shell
