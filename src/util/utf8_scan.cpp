/*
 * Checks that bytes form valid UTF-8 and whether they are pure ASCII, in one pass. ascii_prefix
 * skips runs of bytes below 0x80 with wide loads: 128-byte AVX2 blocks when the processor reports
 * AVX2 at run time, then 64- and 16-byte SSE2 blocks, or 8-byte words where SSE2 is absent,
 * finishing byte by byte. scan_utf8 alternates between those skips and checking one multi-byte
 * sequence at a time with sequence_length.
 */
#include "util/utf8_scan.hpp"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace frim::text {
namespace {

#if defined(__x86_64__)
// 128 bytes a step where the processor has AVX2: validating a whole file this way costs
// a fraction of reading it.
__attribute__((target("avx2"))) std::size_t ascii_run_avx2(const unsigned char* p, std::size_t n) {
  std::size_t i = 0;
  for (; i + 128 <= n; i += 128) {
    const auto* q = reinterpret_cast<const __m256i*>(p + i);
    __m256i any = _mm256_or_si256(_mm256_or_si256(_mm256_loadu_si256(q), _mm256_loadu_si256(q + 1)),
                                  _mm256_or_si256(_mm256_loadu_si256(q + 2), _mm256_loadu_si256(q + 3)));
    // A high bit anywhere in the block stops here with i still at the block's start, so the
    // narrower loops below find the exact byte.
    if (_mm256_movemask_epi8(any) != 0) break;
  }
  return i;
}

// Evaluated once, at static initialisation.
const bool kHaveAvx2 = __builtin_cpu_supports("avx2");
#endif

}  // namespace

std::size_t ascii_prefix(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size(), i = 0;
#if defined(__x86_64__)
  if (kHaveAvx2 && n >= 128) i = ascii_run_avx2(p, n);
#endif
#if defined(__SSE2__)
  for (; i + 64 <= n; i += 64) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16));
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 32));
    __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 48));
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) != 0) break;
  }
  for (; i + 16 <= n; i += 16) {
    int m = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
    // The mask has one bit per byte, so the lowest set bit is the first non-ASCII byte: a mask of
    // 0b1000 gives i + 3.
    if (m != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(m)));
  }
#else
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    // The break leaves i at the word's start; the byte loop below finds the exact position.
    if (w & 0x8080808080808080ULL) break;
  }
#endif
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

namespace {

// Length of the valid multi-byte sequence at p (p[0] >= 0x80), or 0 when invalid.
std::size_t sequence_length(const unsigned char* p, std::size_t left) {
  unsigned char c = p[0];
  auto cont = [&](std::size_t k) { return k < left && (p[k] & 0xC0) == 0x80; };
  // C0 and C1 are left out because they could only begin overlong two-byte forms.
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && p[1] < 0xA0) return 0;   // overlong
    if (c == 0xED && p[1] >= 0xA0) return 0;  // surrogates
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && p[1] < 0x90) return 0;   // overlong
    if (c == 0xF4 && p[1] >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

}  // namespace

Utf8Scan scan_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  std::size_t i = ascii_prefix(bytes);
  // Only a fully ASCII input reports ascii; an empty input also gives {true, true}, since 0 == n.
  if (i == n) return {true, true};
  while (i < n) {
    if (p[i] < 0x80) {
      // The returned length counts from i, hence the addition.
      i += ascii_prefix(bytes.substr(i));
      continue;
    }
    std::size_t len = sequence_length(p + i, n - i);
    // A sequence cut off at the end also fails here, because cont checks k against the bytes left.
    if (len == 0) return {false, false};
    i += len;
  }
  return {true, false};
}

}  // namespace frim::text
