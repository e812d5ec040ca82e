#include <cstdlib>
#include <new>

#include "platform/screen_source.hpp"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace pn::platform {

namespace {
// Blocks from this size on are placed on large-page boundaries.
constexpr std::size_t kLargePage = 2 * 1024 * 1024;
}  // namespace

void* allocate_pixel_memory(std::size_t bytes) {
  if (bytes < kLargePage) {
    void* memory = std::malloc(bytes == 0 ? 1 : bytes);
    if (memory == nullptr) throw std::bad_alloc();
    return memory;
  }
  const std::size_t rounded = (bytes + kLargePage - 1) / kLargePage * kLargePage;
  void* memory = std::aligned_alloc(kLargePage, rounded);
  if (memory == nullptr) throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  ::madvise(memory, rounded, MADV_HUGEPAGE);
#endif
  return memory;
}

void free_pixel_memory(void* memory, std::size_t) noexcept { std::free(memory); }

}  // namespace pn::platform
