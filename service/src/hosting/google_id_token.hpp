#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

typedef struct evp_pkey_st EVP_PKEY;

// Checks Google ID tokens (JWT, RS256): the signature against a JSON Web Key
// Set read from a file or fetched from a URL, the issuer, the audience (the
// OAuth client identifiers this service accepts), the expiry and a verified
// e-mail address.
namespace pn::hosting {

struct GoogleSettings {
  std::vector<std::string> audiences;
  std::string keys;  // a file path, or an http(s) URL
};

class GoogleTokenVerifier {
 public:
  explicit GoogleTokenVerifier(GoogleSettings settings) : m_settings(std::move(settings)) {}

  bool configured() const { return !m_settings.audiences.empty() && !m_settings.keys.empty(); }

  // The account's address (lower case) from a valid token; otherwise why it
  // was refused, for the log.
  [[nodiscard]] Result<std::string> verify(std::string_view id_token, std::int64_t now);

 private:
  using Key = std::shared_ptr<EVP_PKEY>;
  [[nodiscard]] Result<Key> key_for(const std::string& kid);
  [[nodiscard]] Result<void> load_keys();

  GoogleSettings m_settings;
  std::mutex m_mutex;
  std::map<std::string, Key> m_keys;
  std::chrono::steady_clock::time_point m_loaded_at{};
  bool m_loaded = false;
};

// The key set document: {"keys": [{"kty": "RSA", "kid", "n", "e", ...}]}.
[[nodiscard]] Result<std::map<std::string, std::shared_ptr<EVP_PKEY>>> parse_key_set(
    std::string_view json);

}  // namespace pn::hosting
