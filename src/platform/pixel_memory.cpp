/*
 * Manages the storage behind PixelBuffer, which holds either a block from allocate() or adopted
 * memory with its own release function. A non-empty m_release marks the adopted kind, and reset()
 * relies on it to choose how the bytes are given back. Resizing, move assignment and destruction
 * all go through reset().
 */
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/screen_source.hpp"

#if defined(__linux__)
#include <sys/mman.h>
#elif defined(_WIN32)
#include <malloc.h>
#endif

namespace pn::platform {

namespace {

// Blocks from this size on are placed on large-page boundaries.
constexpr std::size_t kLargePage = 2 * 1024 * 1024;

#if defined(_WIN32)
// The Windows C runtime has no aligned_alloc; its aligned blocks need their own
// free, so every block is one of them.
std::uint8_t* allocate(std::size_t bytes) {
  const std::size_t alignment = bytes < kLargePage ? 64 : kLargePage;
  void* memory = _aligned_malloc(bytes == 0 ? 1 : bytes, alignment);
  if (memory == nullptr) throw std::bad_alloc();
  return static_cast<std::uint8_t*>(memory);
}

void release(std::uint8_t* data) { _aligned_free(data); }
#else
void release(std::uint8_t* data) { std::free(data); }

std::uint8_t* allocate(std::size_t bytes) {
  if (bytes < kLargePage) {
    // malloc(0) may return null, which would look like a failure; one byte avoids that.
    void* memory = std::malloc(bytes == 0 ? 1 : bytes);
    if (memory == nullptr) throw std::bad_alloc();
    return static_cast<std::uint8_t*>(memory);
  }
  // Rounds up to whole large pages: 8,294,400 bytes (1920 x 1080 x 4) become 4 pages, 8,388,608
  // bytes. PixelBuffer still reports the size asked for.
  const std::size_t rounded = (bytes + kLargePage - 1) / kLargePage * kLargePage;
  void* memory = std::aligned_alloc(kLargePage, rounded);
  if (memory == nullptr) throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  ::madvise(memory, rounded, MADV_HUGEPAGE);
#endif
  return static_cast<std::uint8_t*>(memory);
}
#endif

}  // namespace

// The copy gets memory of its own, even when `other` holds adopted bytes.
PixelBuffer::PixelBuffer(const PixelBuffer& other) {
  resize(other.m_size);
  if (m_size > 0) std::memcpy(m_data, other.m_data, m_size);
}

PixelBuffer& PixelBuffer::operator=(const PixelBuffer& other) {
  if (this != &other) {
    resize(other.m_size);
    if (m_size > 0) std::memcpy(m_data, other.m_data, m_size);
  }
  return *this;
}

PixelBuffer::PixelBuffer(PixelBuffer&& other) noexcept
    : m_data(other.m_data), m_size(other.m_size), m_release(std::move(other.m_release)) {
  other.m_data = nullptr;
  other.m_size = 0;
  // A moved-from std::function may still hold its target, so it is cleared; otherwise both buffers
  // could release the same memory.
  other.m_release = nullptr;
}

PixelBuffer& PixelBuffer::operator=(PixelBuffer&& other) noexcept {
  if (this != &other) {
    reset();
    m_data = other.m_data;
    m_size = other.m_size;
    m_release = std::move(other.m_release);
    other.m_data = nullptr;
    other.m_size = 0;
    other.m_release = nullptr;
  }
  return *this;
}

PixelBuffer::~PixelBuffer() { reset(); }

PixelBuffer PixelBuffer::adopt(std::uint8_t* data, std::size_t size,
                               std::function<void()> release) {
  PixelBuffer buffer;
  buffer.m_data = data;
  buffer.m_size = size;
  buffer.m_release = std::move(release);
  return buffer;
}

void PixelBuffer::resize(std::size_t size) {
  // A block of our own with the right size is reused, old content included. Adopted memory is
  // replaced even when the size matches.
  if (size == m_size && !m_release && m_data != nullptr) return;
  // The old block goes before the new one is requested, so if allocate() throws, the buffer is
  // left empty.
  reset();
  m_data = allocate(size);
  m_size = size;
}

void PixelBuffer::reset() noexcept {
  if (m_release) {
    m_release();
    m_release = nullptr;
  } else {
    release(m_data);
  }
  m_data = nullptr;
  m_size = 0;
}

}  // namespace pn::platform
