/*
 * Issues signed puzzles and checks their answers while storing neither. issue() signs a payload,
 * and verify() recomputes that signature from the text it is handed before it believes anything
 * the payload says. The checks run from cheap to costly: shape of the text, signature, expiry,
 * then the work itself. solve_check() searches for a nonce with the same hash test that verify()
 * applies.
 */
#include "hosting/human_check.hpp"

#include <algorithm>

#include "hosting/secrets.hpp"

namespace pn::hosting {

namespace {

constexpr std::size_t kRandomBytes = 16;
// 25 bytes: the random part, 8 bytes of expiry and 1 of difficulty.
constexpr std::size_t kPayloadBytes = kRandomBytes + 8 + 1;
constexpr std::size_t kLongestAnswer = 200;

}  // namespace

std::string HumanCheck::mac(std::string_view payload_text) const {
  // The label keeps these macs apart from other uses of the same secret. The encoded text is
  // signed, not the bytes behind it.
  return hmac_sha256(m_secret, "pixelnook-check:" + std::string(payload_text));
}

std::string HumanCheck::issue(std::int64_t now) const {
  std::string payload = random_bytes(kRandomBytes);
  const auto expires = static_cast<std::uint64_t>(now + m_lifetime);
  // Highest byte first, the order in which verify() reads it back: 258 ends in the bytes 1 and 2.
  for (int shift = 56; shift >= 0; shift -= 8) {
    payload.push_back(static_cast<char>((expires >> shift) & 0xff));
  }
  // One byte holds the difficulty, so it must stay below 256.
  payload.push_back(static_cast<char>(m_difficulty));
  const auto payload_text = base64url(payload);
  return payload_text + "." + base64url(mac(payload_text));
}

std::optional<HumanCheck::Solved> HumanCheck::verify(std::string_view turnstile,
                                                     std::int64_t now) const {
  if (turnstile.size() > kLongestAnswer) return std::nullopt;
  const auto first_dot = turnstile.find('.');
  const auto last_dot = turnstile.rfind('.');
  // Equal positions mean a single dot, so the nonce or the mac is missing.
  if (first_dot == turnstile.npos || first_dot == last_dot) return std::nullopt;
  const auto payload_text = turnstile.substr(0, first_dot);
  const auto mac_text = turnstile.substr(first_dot + 1, last_dot - first_dot - 1);
  const auto nonce = turnstile.substr(last_dot + 1);
  // 20 digits hold the largest 64-bit number.
  if (nonce.empty() || nonce.size() > 20 ||
      !std::all_of(nonce.begin(), nonce.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const auto payload = base64url_decode(payload_text);
  const auto given_mac = base64url_decode(mac_text);
  if (!payload || !given_mac || payload->size() != kPayloadBytes) return std::nullopt;
  // Expiry and difficulty come from the client's text, so they count only once the mac matches.
  if (!same_secret(*given_mac, mac(payload_text))) return std::nullopt;

  std::uint64_t expires = 0;
  for (std::size_t i = kRandomBytes; i < kRandomBytes + 8; ++i) {
    expires = (expires << 8) | static_cast<unsigned char>((*payload)[i]);
  }
  const auto expires_at = static_cast<std::int64_t>(expires);
  if (expires_at <= now) return std::nullopt;
  // The signed difficulty applies, not m_difficulty, so a changed setting leaves challenges
  // already issued solvable.
  const unsigned difficulty = static_cast<unsigned char>(payload->back());
  if (leading_zero_bits(sha256(turnstile)) < difficulty) return std::nullopt;
  // The key leaves out the nonce: two solutions of one challenge share it.
  return Solved{payload->substr(0, kRandomBytes), expires_at};
}

unsigned leading_zero_bits(std::string_view digest) {
  unsigned bits = 0;
  for (const char c : digest) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 0) {
      bits += 8;
      continue;
    }
    // The byte is not zero, so this ends: digest bytes 00 1f give 8 + 3 = 11.
    for (unsigned mask = 0x80; (byte & mask) == 0; mask >>= 1) ++bits;
    break;
  }
  return bits;
}

std::string solve_check(std::string_view challenge, unsigned difficulty) {
  const std::string prefix = std::string(challenge) + ".";
  // Takes about 2^difficulty tries on average, with no upper limit.
  for (std::uint64_t nonce = 0;; ++nonce) {
    std::string answer = prefix + std::to_string(nonce);
    if (leading_zero_bits(sha256(answer)) >= difficulty) return answer;
  }
}

}  // namespace pn::hosting
