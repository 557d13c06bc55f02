// Build-time generator: compresses the built front-end into the program.
//
//   gen_assets DIST_DIR ICON_PNG OUT_DIR
//
// Writes OUT_DIR/assets.bin (brotli entries back to back), OUT_DIR/icon.rgba (the
// 512 x 512 RGBA window icon, uncompressed), OUT_DIR/assets_blob.S (pulls both into
// .rodata) and OUT_DIR/assets_table.cpp (the index, sorted by key for binary search).
#include <brotli/encode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Entry {
  std::string key;
  std::string mime;
  std::size_t offset = 0, compressed = 0, size = 0;
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string media_type(const std::string& key, const std::string& bytes) {
  auto ext = fs::path(key).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  if (ext == ".js" || ext == ".mjs") return "text/javascript";
  if (ext == ".css") return "text/css";
  if (ext == ".html" || ext == ".htm") return "text/html";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".ico") return "image/vnd.microsoft.icon";
  if (ext == ".woff2") return "font/woff2";
  if (ext == ".woff") return "font/woff";
  if (ext == ".png") return "image/png";
  if (ext == ".json" || ext == ".map") return "application/json";
  if (ext == ".txt") return "text/plain";
  if (ext == ".wasm") return "application/wasm";
  // The extension says nothing: look at the content.
  if (bytes.rfind("\x89PNG", 0) == 0) return "image/png";
  if (bytes.rfind("wOF2", 0) == 0) return "font/woff2";
  auto first = bytes.find_first_not_of(" \t\r\n");
  if (first != std::string::npos && bytes[first] == '<') return "text/html";
  return "application/octet-stream";
}

std::string c_escape(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: gen_assets DIST_DIR ICON_PNG OUT_DIR\n";
    return 2;
  }
  fs::path dist = argv[1], icon = argv[2], out = argv[3];
  fs::create_directories(out);
  if (!fs::is_directory(dist)) {
    std::cerr << "gen_assets: " << dist << " is not a folder; build the front-end first\n";
    return 1;
  }

  std::vector<Entry> entries;
  std::string blob;
  std::vector<fs::path> files;
  for (const auto& de : fs::recursive_directory_iterator(dist))
    if (de.is_regular_file()) files.push_back(de.path());
  std::sort(files.begin(), files.end());
  for (const auto& p : files) {
    std::string bytes = read_file(p);
    Entry e;
    e.key = "/" + fs::relative(p, dist).generic_string();
    e.mime = media_type(e.key, bytes);
    e.size = bytes.size();
    std::size_t cap = BrotliEncoderMaxCompressedSize(bytes.size());
    if (cap == 0) cap = bytes.size() + 1024;
    std::string comp(cap, '\0');
    std::size_t n = cap;
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                               reinterpret_cast<const uint8_t*>(bytes.data()), &n,
                               reinterpret_cast<uint8_t*>(comp.data()))) {
      std::cerr << "gen_assets: brotli failed on " << p << "\n";
      return 1;
    }
    e.offset = blob.size();
    e.compressed = n;
    blob.append(comp.data(), n);
    entries.push_back(std::move(e));
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });

  GError* err = nullptr;
  GdkPixbuf* pix = gdk_pixbuf_new_from_file_at_scale(icon.c_str(), 512, 512, FALSE, &err);
  if (!pix) {
    std::cerr << "gen_assets: cannot read icon: " << (err ? err->message : "?") << "\n";
    return 1;
  }
  if (!gdk_pixbuf_get_has_alpha(pix)) {
    GdkPixbuf* with_alpha = gdk_pixbuf_add_alpha(pix, FALSE, 0, 0, 0);
    g_object_unref(pix);
    pix = with_alpha;
  }
  std::string rgba;
  rgba.reserve(512 * 512 * 4);
  const guchar* px = gdk_pixbuf_read_pixels(pix);
  int stride = gdk_pixbuf_get_rowstride(pix);
  for (int y = 0; y < 512; ++y) rgba.append(reinterpret_cast<const char*>(px + y * stride), 512 * 4);
  g_object_unref(pix);

  std::ofstream(out / "assets.bin", std::ios::binary) << blob;
  std::ofstream(out / "icon.rgba", std::ios::binary) << rgba;
  {
    std::ofstream s(out / "assets_blob.S");
    s << "  .section .rodata\n  .balign 16\n  .global frim_assets_blob\nfrim_assets_blob:\n  .incbin \""
      << fs::absolute(out / "assets.bin").string()
      << "\"\n  .byte 0\n  .balign 16\n  .global frim_icon_rgba\nfrim_icon_rgba:\n  .incbin \""
      << fs::absolute(out / "icon.rgba").string() << "\"\n  .section .note.GNU-stack,\"\",@progbits\n";
  }
  {
    std::ofstream c(out / "assets_table.cpp");
    c << "// Generated by tools/gen_assets.cpp. Do not edit.\n#include \"shell/assets.hpp\"\n\n"
      << "extern \"C\" const unsigned char frim_assets_blob[];\nextern \"C\" const unsigned char frim_icon_rgba[];\n\n"
      << "namespace frim::shell {\nnamespace {\nconstexpr AssetEntry kEntries[] = {\n";
    for (const auto& e : entries)
      c << "    {\"" << c_escape(e.key) << "\", \"" << e.mime << "\", " << e.offset << ", " << e.compressed << ", "
        << e.size << "},\n";
    c << "};\n}  // namespace\n\n"
      << "std::span<const AssetEntry> asset_entries() { return kEntries; }\n"
      << "const unsigned char* asset_blob() { return frim_assets_blob; }\n"
      << "const unsigned char* icon_rgba() { return frim_icon_rgba; }\n"
      << "}  // namespace frim::shell\n";
  }
  std::cout << "gen_assets: " << entries.size() << " files, " << blob.size() << " compressed bytes\n";
  return 0;
}
