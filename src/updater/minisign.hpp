#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace pn::updater {

// A minisign public key: the Ed25519 key and its eight-byte identifier.
struct MinisignKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
};

// Reads a key given as the Base64 text of the whole public-key file (its
// untrusted-comment line, then the key line), the form the build and the
// release feed carry keys and signatures in.
[[nodiscard]] Result<MinisignKey> parse_minisign_key(std::string_view base64_file);

// Checks `content` against a signature given as the Base64 text of the whole
// ".minisig" file. Both forms are accepted: "ED" signs the BLAKE2b-512 hash of
// the content, the legacy "Ed" signs the content itself. The key identifier
// must match, and the global signature over the signature and the trusted
// comment must hold too. The error says which check failed.
[[nodiscard]] Result<void> verify_minisign(std::string_view content,
                                           std::string_view base64_signature_file,
                                           const MinisignKey& key);

// The same check for content that arrives piece by piece: the signature and
// its key are checked before any of it, the content after the last piece. A
// signature in the hashed form needs nothing of the content but its hash; one
// in the legacy form holds the content until the end.
class MinisignCheck {
 public:
  // Fails when the signature is malformed or made with another key.
  [[nodiscard]] static Result<MinisignCheck> start(std::string_view base64_signature_file,
                                                   const MinisignKey& key);
  MinisignCheck(MinisignCheck&&) noexcept;
  MinisignCheck& operator=(MinisignCheck&&) noexcept;
  ~MinisignCheck();

  void add(std::string_view piece);
  // Whether the content added so far is what was signed.
  [[nodiscard]] Result<void> finish();

 private:
  struct State;
  explicit MinisignCheck(std::unique_ptr<State> state);
  std::unique_ptr<State> m_state;
};

// The key identifier as minisign prints it ("E3A1C0B5D7F24C68", "81647C0AAF18BBA").
std::string key_id_text(const std::array<std::uint8_t, 8>& key_id);

}  // namespace pn::updater
