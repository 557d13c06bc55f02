#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace frim::shell {

// One embedded file: key (its path below the built front-end with a leading "/"), media
// type, and where its brotli bytes lie in the blob.
struct AssetEntry {
  const char* key;
  const char* mime;
  std::size_t offset;
  std::size_t compressed;
  std::size_t size;
};

// The generated table, sorted by key.
std::span<const AssetEntry> asset_entries();
const unsigned char* asset_blob();
// The default window icon: 512 x 512, 8-bit RGBA, uncompressed.
const unsigned char* icon_rgba();
inline constexpr int kIconSize = 512;

// Percent-decoding that leaves malformed escapes as they are.
std::string percent_decode(std::string_view s);

// The request path's entry: "" means index.html, a trailing "/" is dropped, the path is
// percent-decoded, then the key, key + ".html", key + "/index.html" and "/index.html"
// are tried in turn. Binary search over the sorted table; null only when the table has
// no index page either.
const AssetEntry* resolve_asset(std::span<const AssetEntry> table, std::string_view path);

struct Asset {
  std::string bytes;
  std::string mime;
};
// The entry for `path` in `table` (offsets into the embedded blob), decompressed.
std::optional<Asset> load_asset(std::span<const AssetEntry> table, std::string_view path);

}  // namespace frim::shell
