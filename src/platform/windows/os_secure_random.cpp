/*
 * Fills a string with random bytes from the system's preferred generator and returns either all of
 * them or an error.
 */
#include <windows.h>
// BCrypt after windows.h
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/secure_random.hpp"

namespace pn::platform {

Result<std::string> secure_random_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  std::size_t filled = 0;
  while (filled < count) {
    // One call takes a 32-bit length, so 3 GiB goes in three pieces of 1 GiB.
    const auto part = static_cast<ULONG>(std::min<std::size_t>(count - filled, 1u << 30));
    const NTSTATUS status =
        ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(bytes.data() + filled), part,
                          BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    // Negative values are the errors; what was filled so far is dropped.
    if (status < 0) {
      char text[64];
      std::snprintf(text, sizeof text, "the system's random source failed (status 0x%08lx)",
                    static_cast<unsigned long>(status));
      return fail(text);
    }
    filled += part;
  }
  return bytes;
}

}  // namespace pn::platform
