/*
 * Reads minisign keys and signatures and verifies content against them with libsodium. Both arrive
 * as Base64 of a whole text file whose key and signature lines are Base64 again, so decoding
 * happens twice. MinisignCheck::start settles everything that can be judged without the content,
 * add feeds the pieces in order into a hash or a buffer, and finish verifies the result.
 * verify_minisign takes the same path with one piece.
 */
#include "updater/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace pn::updater {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

bool sodium_ready() {
  // sodium_init answers 0 the first time, 1 when already initialised and -1 on failure. The static
  // runs it once, even with several threads, and a failure stays for the life of the process.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::optional<std::string> decode_base64(std::string_view text) {
  // Four characters give three bytes, and the extra three cover an incomplete last group. A key
  // line of 56 characters gets room for 45 bytes and is cut to the 42 decoded.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  // With no characters to ignore and no end pointer, a stray space or line break makes the
  // decoding fail instead of stopping early.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// The lines of a text file, without their line breaks (LF or CRLF).
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  // A final line break adds no empty line, but empty lines in between are kept because callers
  // pick lines by position. The views point into the given text, which must outlive them.
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// substr stops at the end of a shorter text, which then simply compares unequal.
bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

const unsigned char* bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

std::string key_id_text(const std::array<std::uint8_t, 8>& key_id) {
  // minisign prints the identifier as a little-endian number, in capital
  // hexadecimal digits without leading zeros.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  // The last byte is read first: if it is 0x08 it adds "08", and its zero is dropped below. An
  // identifier of zeros alone gives "0".
  for (auto it = key_id.rbegin(); it != key_id.rend(); ++it) {
    text += kHex[*it >> 4];
    text += kHex[*it & 0xF];
  }
  const auto first = text.find_first_not_of('0');
  return first == std::string::npos ? "0" : text.substr(first);
}

Result<MinisignKey> parse_minisign_key(std::string_view base64_file) {
  if (base64_file.empty()) return fail("no update signing key is set");
  const auto file = decode_base64(base64_file);
  if (!file) return fail("the update signing key is not Base64 text");
  const auto lines = lines_of(*file);
  if (lines.size() < 2 || !starts_with(lines[0], kUntrusted)) {
    return fail("the update signing key is not a minisign public key");
  }
  const auto key = decode_base64(lines[1]);
  // 42 bytes are 2 for the algorithm, 8 for the identifier and 32 for the key, which sets the
  // offsets 2 and 10 below. The size must be checked before those copies.
  if (!key || key->size() != 42 || key->substr(0, 2) != "Ed") {
    return fail("the update signing key is not a minisign public key");
  }
  MinisignKey parsed;
  std::memcpy(parsed.key_id.data(), key->data() + 2, 8);
  std::memcpy(parsed.public_key.data(), key->data() + 10, 32);
  return parsed;
}

// Owns copies of all it needs, because the decoded signature file is gone once start returns.
struct MinisignCheck::State {
  MinisignKey key;
  bool hashed = true;
  std::string ed25519;
  std::string trusted_comment;
  std::string global;
  crypto_generichash_state hash{};
  // The content itself, for the legacy form.
  std::string content;
};

MinisignCheck::MinisignCheck(std::unique_ptr<State> state) : m_state(std::move(state)) {}
// The moved-from check has no state left, so add and finish must not be called on it.
MinisignCheck::MinisignCheck(MinisignCheck&&) noexcept = default;
MinisignCheck& MinisignCheck::operator=(MinisignCheck&&) noexcept = default;
// Defined here, where State is complete, since unique_ptr needs the full type to delete it.
MinisignCheck::~MinisignCheck() = default;

Result<MinisignCheck> MinisignCheck::start(std::string_view base64_signature_file,
                                           const MinisignKey& key) {
  if (!sodium_ready()) return fail("the signature library could not start");
  const auto malformed = [] { return fail("the update's signature is not a minisign signature"); };
  const auto file = decode_base64(base64_signature_file);
  if (!file) return malformed();
  const auto lines = lines_of(*file);
  if (lines.size() < 4 || !starts_with(lines[0], kUntrusted) || !starts_with(lines[2], kTrusted)) {
    return malformed();
  }
  const auto signature = decode_base64(lines[1]);
  const auto global = decode_base64(lines[3]);
  // 74 bytes are 2 for the algorithm, 8 for the identifier and 64 for the signature.
  if (!signature || signature->size() != 74 || !global || global->size() != crypto_sign_BYTES) {
    return malformed();
  }
  const std::string_view algorithm = std::string_view(*signature).substr(0, 2);
  if (algorithm != "ED" && algorithm != "Ed") {
    return fail("the update's signature uses an unknown algorithm");
  }
  std::array<std::uint8_t, 8> key_id{};
  std::memcpy(key_id.data(), signature->data() + 2, 8);
  // The identifier is only a label that allows an early, clear error; the proof is the
  // verification in finish.
  if (key_id != key.key_id) {
    return fail("the update was signed with another key (" + key_id_text(key_id) + ", expected " +
                key_id_text(key.key_id) + ")");
  }
  auto state = std::make_unique<State>();
  state->key = key;
  state->hashed = algorithm == "ED";
  state->ed25519 = signature->substr(10, crypto_sign_BYTES);
  state->trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  state->global = *global;
  // The hash length chosen here must equal the one finish asks for.
  if (state->hashed)
    crypto_generichash_init(&state->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
  return MinisignCheck(std::move(state));
}

void MinisignCheck::add(std::string_view piece) {
  if (m_state->hashed) {
    crypto_generichash_update(&m_state->hash, bytes(piece), piece.size());
  } else {
    // The legacy signature covers the content itself, so memory use grows with the package.
    m_state->content.append(piece);
  }
}

// Call this once, after the last add: in the hashed form it closes the running hash, which cannot
// be continued.
Result<void> MinisignCheck::finish() {
  const State& state = *m_state;
  const auto* public_key = state.key.public_key.data();
  int checked = -1;
  if (state.hashed) {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&m_state->hash, hash, sizeof hash);
    checked = crypto_sign_verify_detached(bytes(state.ed25519), hash, sizeof hash, public_key);
  } else {
    checked = crypto_sign_verify_detached(bytes(state.ed25519), bytes(state.content),
                                          state.content.size(), public_key);
  }
  if (checked != 0) return fail("the update's signature does not match the downloaded package");

  // The trusted comment is signed together with the signature itself.
  const std::string signed_comment = state.ed25519 + state.trusted_comment;
  // The signed text is the 64 signature bytes followed by the comment without its "trusted
  // comment: " prefix. The first verification says nothing about the comment, so this one is
  // needed as well.
  if (crypto_sign_verify_detached(bytes(state.global), bytes(signed_comment), signed_comment.size(),
                                  public_key) != 0) {
    return fail("the update's trusted comment does not match its signature");
  }
  return {};
}

Result<void> verify_minisign(std::string_view content, std::string_view base64_signature_file,
                             const MinisignKey& key) {
  auto check = MinisignCheck::start(base64_signature_file, key);
  if (!check) return fail(check.error());
  check->add(content);
  return check->finish();
}

}  // namespace pn::updater
