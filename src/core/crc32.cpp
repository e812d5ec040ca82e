/*
 * Computes a checksum in one call, starting from 0, with ISA-L when PN_HAVE_ISAL is set and zlib
 * otherwise.
 */
#include "core/crc32.hpp"

#if PN_HAVE_ISAL
#include <isa-l/crc.h>
#endif
#include <zlib.h>

namespace pn {

std::uint32_t crc32(const void* data, std::size_t size) {
#if PN_HAVE_ISAL
  return crc32_gzip_refl(0, static_cast<const unsigned char*>(data), size);
#else
  return static_cast<std::uint32_t>(crc32_z(0, static_cast<const Bytef*>(data), size));
#endif
}

}  // namespace pn
