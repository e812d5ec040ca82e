#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// AWS Signature Version 4 for requests to S3-compatible object stores, signed
// by hand with libcrypto's SHA-256 and HMAC.
namespace pn::hosting {

struct AwsCredentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::string region;
};

struct AwsRequest {
  std::string_view method;
  std::string_view host;             // as sent in the Host header, with the port if any
  std::string_view canonical_uri;    // the path, already encoded with aws_uri_encode
  std::string_view canonical_query;  // "name=value&…" sorted by name, encoded, or ""
  std::string_view payload_sha256;   // lowercase hex of the body's SHA-256
  std::string_view amz_date;         // "YYYYMMDDTHHMMSSZ"
};

// The Authorization header's value for `request`, which signs its Host,
// X-Amz-Content-Sha256 and X-Amz-Date headers.
std::string aws_authorization(const AwsCredentials& credentials, const AwsRequest& request,
                              std::string_view service = "s3");

// Percent-encodes everything but letters, digits and "-._~" (and "/" when
// `keep_slash`), as the canonical request wants it.
std::string aws_uri_encode(std::string_view text, bool keep_slash);

std::string sha256_hex(std::string_view bytes);

// "YYYYMMDDTHHMMSSZ" for Unix seconds.
std::string amz_date(std::int64_t unix_seconds);

}  // namespace pn::hosting
