/*
 * Maps a request path to an entry of the sorted embedded table and decompresses that entry's
 * brotli bytes from the blob; resolve_asset normalises the path and probes candidate keys by
 * binary search, and load_asset decodes into a buffer of the entry's recorded size.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cstring>

namespace frim::shell {

std::string percent_decode(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The escape needs two characters after '%', so a '%' near the end is copied as it is.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // For "%2F": hi 2, lo 15, giving byte 47, '/'.
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

namespace {
const AssetEntry* find_key(std::span<const AssetEntry> table, std::string_view key) {
  // Needs the table sorted by byte order of key; the equality test rejects the next larger key.
  auto it = std::lower_bound(table.begin(), table.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return std::string_view(e.key) < k; });
  if (it != table.end() && std::string_view(it->key) == key) return &*it;
  return nullptr;
}
}  // namespace

const AssetEntry* resolve_asset(std::span<const AssetEntry> table, std::string_view path) {
  std::string p(path);
  if (p.empty()) p = "index.html";
  // "/docs/" becomes "/docs" before decoding, so a trailing "%2F" stays; a lone "/" is kept.
  if (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p == "/") p = "/index.html";
  p = percent_decode(p);
  if (p.empty() || p.front() != '/') p.insert(p.begin(), '/');
  for (const std::string& key : {p, p + ".html", p + "/index.html", std::string("/index.html")})
    if (const AssetEntry* e = find_key(table, key)) return e;
  return nullptr;
}

std::optional<Asset> load_asset(std::span<const AssetEntry> table, std::string_view path) {
  const AssetEntry* e = resolve_asset(table, path);
  if (!e) return std::nullopt;
  Asset a;
  a.mime = e->mime;
  a.bytes.resize(e->size);
  std::size_t n = e->size;
  if (BrotliDecoderDecompress(e->compressed, asset_blob() + e->offset, &n,
                              reinterpret_cast<uint8_t*>(a.bytes.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
      n != e->size)
    return std::nullopt;
  return a;
}

}  // namespace frim::shell
