#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Random values and hashes, all from libsodium. Every identifier, token and
// code the service hands out comes from the operating system's secure random
// source through these functions.
namespace pn::hosting {

// Must run once before any other function here; false when libsodium cannot
// start (no random source).
[[nodiscard]] bool init_secrets();

std::string random_bytes(std::size_t count);

// `length` characters, each an ASCII letter or digit, uniformly chosen.
std::string random_letters_and_digits(std::size_t length);

// A bearer token: the prefix followed by 256 random bits in base64url.
std::string new_token(std::string_view prefix);

// Six decimal digits, uniformly chosen, leading zeros kept.
std::string six_digit_code();

// Raw 32-byte SHA-256 digest.
std::string sha256(std::string_view bytes);

// Raw 32-byte HMAC-SHA-256.
std::string hmac_sha256(std::string_view key, std::string_view message);

// Comparison whose time does not depend on where the inputs differ.
bool same_secret(std::string_view a, std::string_view b);

// Standard base64 with padding (for mail headers).
std::string base64(std::string_view bytes);

// Base64url without padding, and back (nullopt for anything else).
std::string base64url(std::string_view bytes);
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace pn::hosting
