// Large blocks go back to the system when they are freed, however large the blocks freed
// before them were.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "util/runtime.hpp"

namespace frim::runtime {
namespace {

// The sanitizers bring an allocator of their own, which ignores glibc's settings: these tests
// are built only without them (and run from the release build), never skipped.
#if defined(__SANITIZE_ADDRESS__)
#error "the allocator tests need glibc's own allocator; build them without the sanitizers"
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#error "the allocator tests need glibc's own allocator; build them without the sanitizers"
#endif
#endif

// Bytes in blocks mapped on their own, which free() hands back at once.
std::size_t mapped_bytes() { return mallinfo2().hblkhd; }

TEST(LargeBlocks, StayMappingsOfTheirOwnAfterALargerOneIsFreed) {
  free_large_blocks_to_the_system();
  // A freed 8 MiB block would make glibc take every later block under 8 MiB from its heaps.
  void* big = std::malloc(8u << 20);
  ASSERT_NE(big, nullptr);
  std::memset(big, 1, 8u << 20);
  std::free(big);
  // Sizes past what the heap keeps free at its top (glibc pads it by 128 KiB), which a block
  // just over the threshold may still be cut from.
  for (std::size_t size : {std::size_t{1} << 20, std::size_t{4} << 20}) {
    const std::size_t before = mapped_bytes();
    void* block = std::malloc(size);
    ASSERT_NE(block, nullptr);
    EXPECT_GE(mapped_bytes() - before, size) << size << " bytes came from a heap";
    std::free(block);
    EXPECT_EQ(mapped_bytes(), before) << size << " bytes were kept after free";
  }
}

}  // namespace
}  // namespace frim::runtime
