/*
 * Hashes a byte string in one call, with BCrypt on Windows and GLib elsewhere. Both forms let the
 * library write into a string sized beforehand and return raw bytes, not hexadecimal text.
 */
#include "core/sha256.hpp"

#if defined(_WIN32)
#include <windows.h>
// BCrypt after windows.h
#include <bcrypt.h>
#else
#include <glib.h>
#endif

namespace pn {

#if defined(_WIN32)

std::string sha256(std::string_view bytes) {
  // The provider is opened once and kept; its handle may be used on any thread.
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE handle = nullptr;
    ::BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    return handle;
  }();
  // This size is also passed on as the output length, so it has to match the digest exactly.
  std::string digest(32, '\0');
  ::BCryptHash(provider, nullptr, 0, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
               static_cast<ULONG>(bytes.size()), reinterpret_cast<PUCHAR>(digest.data()),
               static_cast<ULONG>(digest.size()));
  return digest;
}

#else

std::string sha256(std::string_view bytes) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(bytes.data()),
                    static_cast<gssize>(bytes.size()));
  std::string digest(32, '\0');
  // Goes in as the room in the buffer and comes back as the number of bytes written.
  gsize length = digest.size();
  // Reading the digest closes the checksum, so no further update may follow.
  g_checksum_get_digest(checksum, reinterpret_cast<guint8*>(digest.data()), &length);
  g_checksum_free(checksum);
  digest.resize(length);
  return digest;
}

#endif

}  // namespace pn
