#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The guest check: a proof-of-work puzzle solved by the browser. A challenge
// is "<payload>.<mac>": the payload (base64url) holds 16 random bytes, the
// moment it stops being valid and the difficulty; the mac (base64url
// HMAC-SHA-256 under the service's secret) proves the service made it, so no
// state is kept for challenges that are never solved. The answer, handed over
// as the "turnstile", is "<challenge>.<nonce>" with a decimal nonce such that
// SHA-256 of the whole answer text starts with `difficulty` zero bits.
namespace pn::hosting {

class HumanCheck {
 public:
  HumanCheck(std::string secret, unsigned difficulty, std::int64_t lifetime_seconds)
      : m_secret(std::move(secret)), m_difficulty(difficulty), m_lifetime(lifetime_seconds) {}

  std::string issue(std::int64_t now) const;
  unsigned difficulty() const { return m_difficulty; }

  struct Solved {
    std::string key;          // identifies the challenge, to accept it only once
    std::int64_t expires_at;  // when it stops being valid anyway
  };
  // The solved challenge, or nullopt for a malformed, forged, expired or
  // unsolved answer. Whether it was used before is for the caller to check.
  std::optional<Solved> verify(std::string_view turnstile, std::int64_t now) const;

 private:
  std::string mac(std::string_view payload_text) const;

  std::string m_secret;
  unsigned m_difficulty;
  std::int64_t m_lifetime;
};

unsigned leading_zero_bits(std::string_view digest);

// Finds the answer to a challenge the way the page does. For tests, the
// benchmark and scripted clients.
std::string solve_check(std::string_view challenge, unsigned difficulty);

}  // namespace pn::hosting
