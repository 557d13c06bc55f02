// Arbitrary request paths: the look-up always lands on an entry of the table (the page
// at worst) and never reads outside it.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/assets.hpp"

namespace frim::shell {
namespace {
constexpr AssetEntry kTable[] = {
    // Sorted by key, as the generator writes it.
    {"/a b.css", "text/css", 0, 1, 1},     {"/assets/app.js", "text/javascript", 0, 1, 1},
    {"/docs.html", "text/html", 0, 1, 1},  {"/docs/index.html", "text/html", 0, 1, 1},
    {"/index.html", "text/html", 0, 1, 1},
};
const unsigned char kBlob[1] = {0};
}  // namespace
std::span<const AssetEntry> asset_entries() { return kTable; }
const unsigned char* asset_blob() { return kBlob; }
const unsigned char* icon_rgba() { return kBlob; }
}  // namespace frim::shell

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view path(reinterpret_cast<const char*>(data), size);
  const auto* e = frim::shell::resolve_asset(frim::shell::asset_entries(), path);
  if (!e) std::abort();
  auto decoded = frim::shell::percent_decode(path);
  if (decoded.size() > path.size()) std::abort();
  return 0;
}
