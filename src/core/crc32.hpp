#pragma once

#include <cstddef>
#include <cstdint>

namespace pn {

// The CRC-32 of PNG chunks and gzip (the same as zlib's crc32), on ISA-L's
// carry-less multiply code where it is built.
std::uint32_t crc32(const void* data, std::size_t size);

}  // namespace pn
