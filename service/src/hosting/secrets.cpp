/*
 * Wraps libsodium's random source, hashes and base64 in functions on std::string. Strings serve as
 * byte buffers here: digests and random bytes are raw and may hold zeros, so they need base64 or
 * base64url before they go into text. new_token() joins random_bytes() and base64url(), and both
 * encoders share encode().
 */
#include "hosting/secrets.hpp"

#include <sodium.h>

#include <array>

namespace pn::hosting {

namespace {

constexpr std::string_view kLettersAndDigits =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

const unsigned char* bytes_of(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

// sodium_init() gives 0 the first time and 1 when it has already run, so calling this again does
// no harm.
bool init_secrets() { return sodium_init() >= 0; }

std::string random_bytes(std::size_t count) {
  std::string out(count, '\0');
  randombytes_buf(out.data(), out.size());
  return out;
}

std::string random_letters_and_digits(std::size_t length) {
  // Random bytes drawn a batch at a time (each draw is a system call), and a
  // byte used only below the largest multiple of the alphabet's size, so
  // that the modulo favours no character.
  constexpr std::size_t kAlphabet = kLettersAndDigits.size();
  // With 62 characters, 256 % 62 is 8, so bytes 0 to 247 are used, four for each character, and
  // 248 to 255 are skipped.
  constexpr unsigned kUsable = 256 - 256 % kAlphabet;
  std::string out;
  out.reserve(length);
  while (out.size() < length) {
    // The 8 extra bytes make up for skipped ones, so one batch is usually enough; if not, the
    // outer loop draws again for what is still missing.
    for (const char c : random_bytes(length - out.size() + 8)) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < kUsable && out.size() < length) out.push_back(kLettersAndDigits[byte % kAlphabet]);
    }
  }
  return out;
}

std::string new_token(std::string_view prefix) {
  // 32 bytes become 43 characters after the prefix.
  return std::string(prefix) + base64url(random_bytes(32));
}

std::string six_digit_code() {
  std::string code = std::to_string(randombytes_uniform(1000000));
  // 4217 becomes "004217".
  return std::string(6 - code.size(), '0') + code;
}

std::string sha256(std::string_view bytes) {
  std::string out(crypto_hash_sha256_BYTES, '\0');
  crypto_hash_sha256(reinterpret_cast<unsigned char*>(out.data()), bytes_of(bytes), bytes.size());
  return out;
}

std::string hmac_sha256(std::string_view key, std::string_view message) {
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, bytes_of(key), key.size());
  crypto_auth_hmacsha256_update(&state, bytes_of(message), message.size());
  std::string out(crypto_auth_hmacsha256_BYTES, '\0');
  crypto_auth_hmacsha256_final(&state, reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // sodium_memcmp reads the same number of bytes from both, hence the size check above. Two empty
  // inputs are equal.
  return a.empty() || sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

static std::string encode(std::string_view bytes, int variant) {
  // The macro's length includes the terminating NUL that libsodium writes.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes_of(bytes), bytes.size(), variant);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string base64(std::string_view bytes) { return encode(bytes, sodium_base64_VARIANT_ORIGINAL); }

std::string base64url(std::string_view bytes) {
  return encode(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

std::optional<std::string> base64url_decode(std::string_view text) {
  std::string out(text.size() * 3 / 4 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Given `end`, libsodium stops at the first character it cannot use and still reports success,
  // so only `end` at the very end of the text proves that all of it was decoded.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

}  // namespace pn::hosting
