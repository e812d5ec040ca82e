/*
 * Makes a fresh RSA key for each object and hands out the two sides that a token check needs:
 * jwk() gives the public half, sign() a token made with the private half. Key numbers, token parts
 * and signature all pass through base64url(). A token verifies only against the jwk() of the same
 * object.
 */
#pragma once

// An RSA key pair made for a test, in the place of Google's: it publishes
// itself as a JSON Web Key and signs ID tokens (RS256) with it.

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace pn::test {

class SigningKey {
 public:
  SigningKey() : m_key(EVP_RSA_gen(2048), EVP_PKEY_free) {}

  static std::string base64url(std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (const unsigned char byte : bytes) {
      // Used bits are not cleared: they shift out at the top, and the mask of 63 hides them until
      // then.
      buffer = buffer << 8 | byte;
      bits += 8;
      while (bits >= 6) {
        out.push_back(kAlphabet[(buffer >> (bits - 6)) & 63]);
        bits -= 6;
      }
    }
    // Leftover bits are filled up with zeros and no "=" is added: the single byte "M" (0x4D) gives
    // 19, then 16, so "TQ".
    if (bits > 0) out.push_back(kAlphabet[(buffer << (6 - bits)) & 63]);
    return out;
  }

  Json jwk(const std::string& kid) const {
    return Json{{"kty", "RSA"}, {"alg", "RS256"},   {"use", "sig"},
                {"kid", kid},   {"n", number("n")}, {"e", number("e")}};
  }

  // The header is signed as given, so the caller must put in the alg and kid that match jwk().
  std::string sign(const Json& header, const Json& claims) const {
    const auto signed_part = base64url(header.dump()) + "." + base64url(claims.dump());
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
    std::size_t length = 0;
    EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, m_key.get());
    // Without a buffer this call only reports the room needed, 256 bytes for a 2048-bit key; the
    // next one signs.
    EVP_DigestSign(context.get(), nullptr, &length,
                   reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size());
    std::string signature(length, '\0');
    EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                   reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size());
    signature.resize(length);
    return signed_part + "." + base64url(signature);
  }

 private:
  // Gives the number as big-endian bytes without leading zeros, as a JWK wants it: 65537 is 01 00
  // 01, so "AQAB".
  std::string number(const char* name) const {
    BIGNUM* value = nullptr;
    EVP_PKEY_get_bn_param(m_key.get(), name, &value);
    std::string bytes(static_cast<std::size_t>(BN_num_bytes(value)), '\0');
    BN_bn2bin(value, reinterpret_cast<unsigned char*>(bytes.data()));
    BN_free(value);
    return base64url(bytes);
  }

  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> m_key;
};

}  // namespace pn::test
