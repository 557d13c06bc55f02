/*
 * Serialises a Json tree into text by hand, matching the library's compact dump (with bad bytes
 * replaced), but copying runs of plain string text whole instead of byte by byte. A Writer walks
 * the tree recursively and appends to the caller's buffer. After each member, element, text piece
 * or raw piece, it hands the buffer to the drain callback once it holds `chunk` bytes. Binary
 * values carrying the private subtype hold text that was serialised earlier and are copied as they
 * are. Floating point numbers and other binary values fall back to the library's own writer.
 */
#include "util/json_write.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

#include "util/utf8_scan.hpp"

namespace frim {
namespace {

// The binary subtype that marks a value already serialised.
constexpr std::uint64_t kSerialised = 0x4a534f4e;

// Keeps references to the caller's buffer and drain callback, so it is built for one call and must
// not outlive them.
class Writer {
 public:
  Writer(std::string& out, const std::function<void(std::string&)>& drain, std::size_t chunk)
      : out_(out), drain_(drain), chunk_(chunk) {}

  void value(const Json& j) {
    switch (j.type()) {
      case Json::value_t::object: {
        out_ += '{';
        bool first = true;
        for (auto it = j.begin(); it != j.end(); ++it) {
          if (!first) out_ += ',';
          first = false;
          string(it.key());
          out_ += ':';
          value(it.value());
          // Draining between members keeps a large object from building up whole in `out_`; nested
          // values drain at their own boundaries too.
          maybe_drain();
        }
        out_ += '}';
        return;
      }
      case Json::value_t::array: {
        out_ += '[';
        bool first = true;
        for (const auto& item : j) {
          if (!first) out_ += ',';
          first = false;
          value(item);
          maybe_drain();
        }
        out_ += ']';
        return;
      }
      case Json::value_t::string: string(j.get_ref<const std::string&>()); return;
      case Json::value_t::boolean: out_ += j.get<bool>() ? "true" : "false"; return;
      case Json::value_t::null: out_ += "null"; return;
      case Json::value_t::number_integer: integer(j.get<std::int64_t>()); return;
      case Json::value_t::number_unsigned: integer(j.get<std::uint64_t>()); return;
      case Json::value_t::binary: {
        const auto& bytes = j.get_binary();
        // Only values made by serialised_json carry this subtype; any other binary value goes to
        // the library's writer below.
        if (bytes.has_subtype() && bytes.subtype() == kSerialised) {
          raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
          return;
        }
        break;
      }
      default: break;
    }
    // Floating point, binary and discarded values keep the library's own writing.
    out_ += j.dump(-1, ' ', false, Json::error_handler_t::replace);
  }

  // Valid UTF-8 only.
  void valid_string(std::string_view s) {
    out_ += '"';
    const char* p = s.data();
    const char* end = p + s.size();
    while (p < end) {
      const char* run = p;
      // A piece at a time: a drained reply holds no large text a second time.
      const char* stop = end - p > static_cast<std::ptrdiff_t>(chunk_) ? p + chunk_ : end;
      while (p < stop && !needs_escape(static_cast<unsigned char>(*p))) ++p;
      out_.append(run, p);
      maybe_drain();
      // Reaching the piece end is not an escape point: the scan goes on with the next piece. Only
      // a stop before `stop` lands on a byte that needs escaping.
      if (p == stop && p != end) continue;
      if (p == end) break;
      escape(static_cast<unsigned char>(*p++));
    }
    out_ += '"';
  }

 private:
  template <class T>
  void integer(T n) {
    // The longest int64 or uint64 takes 20 characters, so 24 bytes always fit.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    out_.append(buf, r.ptr);
  }

  // Valid UTF-8 is written as it is but for the characters JSON escapes; text that is not
  // is left to the library, whose replacement of the bad bytes is the one replies promise.
  void string(const std::string& s) {
    // Falling back to the library for invalid UTF-8 keeps the replacement of bad bytes identical
    // to its dump.
    if (!text::scan_utf8(s).valid) {
      out_ += Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
      return;
    }
    valid_string(s);
  }

  void raw(const char* p, std::size_t n) {
    for (std::size_t at = 0; at < n;) {
      const std::size_t piece = std::min(n - at, chunk_);
      out_.append(p + at, piece);
      at += piece;
      maybe_drain();
    }
  }

  static bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

  void escape(unsigned char c) {
    switch (c) {
      case '"': out_ += "\\\""; return;
      case '\\': out_ += "\\\\"; return;
      case '\b': out_ += "\\b"; return;
      case '\f': out_ += "\\f"; return;
      case '\n': out_ += "\\n"; return;
      case '\r': out_ += "\\r"; return;
      case '\t': out_ += "\\t"; return;
      default: {
        static constexpr char kHex[] = "0123456789abcdef";
        const char u[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out_.append(u, sizeof u);
        return;
      }
    }
  }

  void maybe_drain() {
    // With no callback, nothing is handed over and `out_` simply grows.
    if (drain_ && out_.size() >= chunk_) drain_(out_);
  }

  std::string& out_;
  const std::function<void(std::string&)>& drain_;
  const std::size_t chunk_;
};

}  // namespace

void write_json(const Json& value, std::string& out, const std::function<void(std::string&)>& drain,
                std::size_t chunk) {
  Writer(out, drain, chunk).value(value);
}

bool write_json_string(std::string_view text, std::string& out) {
  if (!text::scan_utf8(text).valid) return false;
  static const std::function<void(std::string&)> kNoDrain;
  // With a chunk of PTRDIFF_MAX, the whole string is scanned as a single piece, and the empty
  // callback means it is never drained.
  Writer(out, kNoDrain, PTRDIFF_MAX).valid_string(text);
  return true;
}

Json serialised_json(std::string_view text) {
  // The text is copied into the binary value, so `text` need not outlive the returned Json.
  return Json::binary(std::vector<std::uint8_t>(text.begin(), text.end()), kSerialised);
}

std::string json_text(const Json& value) {
  std::string out;
  write_json(value, out);
  return out;
}

}  // namespace frim
