/*
 * Verifies a Google ID token and returns the address it vouches for. verify splits the token, asks
 * key_for for the public key named in its header, checks the signature, and then looks at issuer,
 * audience, expiry and address. key_for keeps the parsed key set in memory under a mutex and calls
 * load_keys when the set is old or lacks the key; load_keys reads the file or URL and hands the
 * text to parse_key_set. Failures come back as a Result with the reason.
 */
#include "hosting/google_id_token.hpp"

#include <curl/curl.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <fstream>
#include <iterator>

#include "core/json.hpp"
#include "hosting/email_address.hpp"
#include "hosting/secrets.hpp"

namespace pn::hosting {

namespace {

// A key set fetched from a URL is read again after this long, and at most
// this often when a token names a key that is not known yet (Google rotates
// its keys every few days and publishes the new one in advance).
constexpr auto kKeySetLifetime = std::chrono::hours(1);
constexpr auto kRefreshPause = std::chrono::minutes(1);
// Clocks of this service and Google's may differ a little.
constexpr std::int64_t kClockSkew = 60;

bool is_url(std::string_view source) {
  return source.starts_with("https://") || source.starts_with("http://");
}

// libcurl calls this for each piece of the body; returning a number other than the bytes offered
// would abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

Result<std::string> fetch(const std::string& url) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return fail("cannot start libcurl");
  std::string body;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 15L);
  // Turns an HTTP status of 400 or more into an error; otherwise the body of an error page would
  // be returned as the key set.
  curl_easy_setopt(curl.get(), CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_MAXFILESIZE, 1L << 20);
  const CURLcode result = curl_easy_perform(curl.get());
  if (result != CURLE_OK) return fail(url + ": " + curl_easy_strerror(result));
  return body;
}

Result<std::string> read_source(const std::string& source) {
  if (is_url(source)) return fetch(source);
  std::ifstream in(source, std::ios::binary);
  if (!in) return fail("cannot read " + source);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Builds an OpenSSL key from the big-endian bytes of modulus and exponent, or returns null when a
// step fails. n and e must live until OSSL_PARAM_BLD_to_param has run, because the builder holds
// pointers to them until then.
std::shared_ptr<EVP_PKEY> rsa_public_key(const std::string& modulus, const std::string& exponent) {
  std::unique_ptr<BIGNUM, decltype(&BN_free)> n(
      BN_bin2bn(reinterpret_cast<const unsigned char*>(modulus.data()),
                static_cast<int>(modulus.size()), nullptr),
      BN_free);
  std::unique_ptr<BIGNUM, decltype(&BN_free)> e(
      BN_bin2bn(reinterpret_cast<const unsigned char*>(exponent.data()),
                static_cast<int>(exponent.size()), nullptr),
      BN_free);
  std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> build(OSSL_PARAM_BLD_new(),
                                                                        OSSL_PARAM_BLD_free);
  if (!n || !e || !build || !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) ||
      !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e.get())) {
    return nullptr;
  }
  std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(
      OSSL_PARAM_BLD_to_param(build.get()), OSSL_PARAM_free);
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
      EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr), EVP_PKEY_CTX_free);
  EVP_PKEY* key = nullptr;
  if (!params || !context || EVP_PKEY_fromdata_init(context.get()) <= 0 ||
      EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0) {
    return nullptr;
  }
  // The shared pointer frees the key with its last holder, so a caller can go on using one after
  // load_keys has replaced the map.
  return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

bool rs256_valid(EVP_PKEY* key, std::string_view signed_part, std::string_view signature) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  EVP_MD_CTX_free);
  // With an RSA key and no further options OpenSSL uses PKCS #1 v1.5 padding, which together with
  // SHA-256 is what RS256 means. The result is compared with 1 because errors can be negative, and
  // those would count as true.
  return context && EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
         EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(),
                          reinterpret_cast<const unsigned char*>(signed_part.data()),
                          signed_part.size()) == 1;
}

// The member as text, or "" when it is missing or not a string. Json::value
// would throw for a member of another type.
std::string text_member(const Json& object, const char* name) {
  const auto found = object.find(name);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// "aud" may be one string or an array of strings; one match with an accepted client is enough, and
// entries that are not strings are passed over.
bool audience_matches(const Json& aud, const std::vector<std::string>& accepted) {
  auto accepted_one = [&](const Json& value) {
    if (!value.is_string()) return false;
    for (const auto& audience : accepted) {
      if (value.get<std::string>() == audience) return true;
    }
    return false;
  };
  if (aud.is_array()) {
    for (const auto& value : aud) {
      if (accepted_one(value)) return true;
    }
    return false;
  }
  return accepted_one(aud);
}

}  // namespace

Result<std::map<std::string, std::shared_ptr<EVP_PKEY>>> parse_key_set(std::string_view json) {
  const auto document = Json::parse(json, nullptr, false);
  const auto list = document.is_object() ? document.find("keys") : document.end();
  if (document.is_discarded() || !document.is_object() || list == document.end() ||
      !list->is_array()) {
    return fail("the key set is not a JSON Web Key Set");
  }
  std::map<std::string, std::shared_ptr<EVP_PKEY>> keys;
  for (const auto& entry : *list) {
    if (!entry.is_object() || text_member(entry, "kty") != "RSA") continue;
    // "alg" and "use" are optional in a key, so they exclude it when present with another value,
    // not when absent.
    if (entry.contains("alg") && text_member(entry, "alg") != "RS256") continue;
    if (entry.contains("use") && text_member(entry, "use") != "sig") continue;
    const auto kid = text_member(entry, "kid");
    const auto n = base64url_decode(text_member(entry, "n"));
    const auto e = base64url_decode(text_member(entry, "e"));
    if (kid.empty() || !n || !e || n->empty() || e->empty()) continue;
    auto key = rsa_public_key(*n, *e);
    // Keys shorter than 2048 bits are too weak to trust.
    if (key && EVP_PKEY_get_bits(key.get()) >= 2048) keys[kid] = std::move(key);
  }
  // An empty set is a failure, so load_keys leaves the keys it already holds in place.
  if (keys.empty()) return fail("the key set holds no usable RSA key");
  return keys;
}

Result<void> GoogleTokenVerifier::load_keys() {
  auto text = read_source(m_settings.keys);
  // The time is noted before the result is looked at, so a failed read also holds back the next
  // try; m_keys changes only on success.
  m_loaded_at = std::chrono::steady_clock::now();
  m_loaded = true;
  if (!text) return fail(text.error());
  auto keys = parse_key_set(*text);
  if (!keys) return fail(keys.error());
  m_keys = std::move(*keys);
  return {};
}

Result<GoogleTokenVerifier::Key> GoogleTokenVerifier::key_for(const std::string& kid) {
  // The lock is held during the download as well, so other callers wait for it, up to the 15
  // seconds of fetch's timeout, instead of fetching again.
  std::lock_guard lock(m_mutex);
  const auto now = std::chrono::steady_clock::now();
  const bool stale = !m_loaded || now - m_loaded_at >= kKeySetLifetime;
  const bool unknown = m_keys.find(kid) == m_keys.end();
  // An unknown kid 30 seconds after a load brings no new read; after 60 seconds it does. This
  // bounds the fetches caused by tokens that name unknown keys.
  if (stale || (unknown && now - m_loaded_at >= kRefreshPause)) {
    // A failed reload is ignored while older keys are at hand, so sign-in goes on through a short
    // outage.
    if (auto loaded = load_keys(); !loaded && m_keys.empty()) return fail(loaded.error());
  }
  const auto found = m_keys.find(kid);
  if (found == m_keys.end()) return fail("no key \"" + kid + "\" in the key set");
  return found->second;
}

Result<std::string> GoogleTokenVerifier::verify(std::string_view id_token, std::int64_t now) {
  if (!configured()) return fail("Google sign-in is not configured");
  const auto first = id_token.find('.');
  // The inner choice avoids npos + 1, which would wrap to 0 and search from the start. For
  // "aa.bb.cc" first is 2 and second is 5.
  const auto second = id_token.find('.', first == id_token.npos ? first : first + 1);
  if (first == id_token.npos || second == id_token.npos ||
      id_token.find('.', second + 1) != id_token.npos) {
    return fail("not a JWT");
  }
  const auto header_text = base64url_decode(id_token.substr(0, first));
  const auto claims_text = base64url_decode(id_token.substr(first + 1, second - first - 1));
  const auto signature = base64url_decode(id_token.substr(second + 1));
  if (!header_text || !claims_text || !signature) return fail("not a JWT");
  const auto header = Json::parse(*header_text, nullptr, false);
  const auto claims = Json::parse(*claims_text, nullptr, false);
  if (!header.is_object() || !claims.is_object()) return fail("not a JWT");

  // Only RS256: a token must not choose a weaker check ("none", HS256).
  if (text_member(header, "alg") != "RS256") return fail("the token is not signed with RS256");
  const auto kid = text_member(header, "kid");
  if (kid.empty()) return fail("the token names no key");
  auto key = key_for(kid);
  if (!key) return fail(key.error());
  // The signature covers the encoded text up to the second dot ("aa.bb"), not the decoded JSON.
  // The claims are not relied on before this check has passed.
  if (!rs256_valid(key->get(), id_token.substr(0, second), *signature)) {
    return fail("the signature does not match");
  }

  const auto issuer = text_member(claims, "iss");
  if (issuer != "accounts.google.com" && issuer != "https://accounts.google.com") {
    return fail("unexpected issuer");
  }
  const auto audience = claims.find("aud");
  if (audience == claims.end() || !audience_matches(*audience, m_settings.audiences)) {
    return fail("the token is meant for another client");
  }
  const auto expiry = claims.find("exp");
  // With exp 1000 the token is accepted at 1059 and refused from 1060 on.
  if (expiry == claims.end() || !expiry->is_number() ||
      expiry->get<double>() + static_cast<double>(kClockSkew) <= static_cast<double>(now)) {
    return fail("the token has expired");
  }
  const auto verified = claims.find("email_verified");
  // The claim is accepted as a JSON boolean or as the text "true".
  const bool email_verified =
      verified != claims.end() && (*verified == true || *verified == "true");
  if (!email_verified) return fail("the token carries no verified address");
  auto email = normalized_email(text_member(claims, "email"));
  if (!email) return fail("the token's address is not usable");
  return *email;
}

}  // namespace pn::hosting
