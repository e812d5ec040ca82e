/*
 * Builds the Authorization header value of an AWS Signature Version 4 request out of parts the
 * caller has already encoded and hashed. The request is flattened into one canonical text, whose
 * hash goes into a second text together with the time and scope; that one is signed with a key
 * derived for the day, region and service. No state is kept between calls. The time and payload
 * hash in the request must equal the headers actually sent, since the signature covers both.
 */
#include "hosting/aws_signature.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <ctime>

namespace pn::hosting {

namespace {

// The loop variable is unsigned so that bytes from 0x80 up index the table correctly: 0xAF gives
// "af".
std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

// Returns the 32 raw bytes, not hex, because each result serves as the key of the next step. They
// may contain zeros, hence the explicit length.
std::string hmac(std::string_view key, std::string_view message) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &length);
  return std::string(reinterpret_cast<const char*>(digest), length);
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return hex(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::string amz_date(std::int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[20];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

std::string aws_uri_encode(std::string_view text, bool keep_slash) {
  // Uppercase digits, unlike hex() above: a space becomes "%20" and the UTF-8 bytes of "é" become
  // "%C3%A9".
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved || (keep_slash && c == '/')) {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      out.push_back(kDigits[c >> 4]);
      out.push_back(kDigits[c & 15]);
    }
  }
  return out;
}

std::string aws_authorization(const AwsCredentials& credentials, const AwsRequest& request,
                              std::string_view service) {
  const std::string date(request.amz_date.substr(0, 8));
  // Lowercase and in alphabetical order; the header lines below must keep the same names and
  // order.
  const std::string signed_headers = "host;x-amz-content-sha256;x-amz-date";
  std::string canonical;
  canonical.append(request.method).append("\n");
  canonical.append(request.canonical_uri).append("\n");
  canonical.append(request.canonical_query).append("\n");
  canonical.append("host:").append(request.host).append("\n");
  canonical.append("x-amz-content-sha256:").append(request.payload_sha256).append("\n");
  // The first newline ends the header line, the second leaves the empty line that separates the
  // headers from the list of their names.
  canonical.append("x-amz-date:").append(request.amz_date).append("\n\n");
  canonical.append(signed_headers).append("\n");
  canonical.append(request.payload_sha256);

  const std::string scope =
      date + "/" + credentials.region + "/" + std::string(service) + "/aws4_request";
  const std::string to_sign = "AWS4-HMAC-SHA256\n" + std::string(request.amz_date) + "\n" + scope +
                              "\n" + sha256_hex(canonical);
  // The chain runs through the same values in the same order as the scope, so the key is good for
  // that day, region and service alone.
  auto key = hmac("AWS4" + credentials.secret_access_key, date);
  key = hmac(key, credentials.region);
  key = hmac(key, service);
  key = hmac(key, "aws4_request");
  return "AWS4-HMAC-SHA256 Credential=" + credentials.access_key_id + "/" + scope +
         ", SignedHeaders=" + signed_headers + ", Signature=" + hex(hmac(key, to_sign));
}

}  // namespace pn::hosting
