#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"
#include "relay/relay_bodies.hpp"

namespace pn {
struct Context;
}

namespace pn::relay {

// Uploads a PNG to the service at `base_url`: with the signed-in session when
// there is one for that address, else as a guest (passing the security check
// when no guest token is saved). A refused session is forgotten and the upload
// goes on as a guest; a refused guest token is renewed once. The link of the
// answer lies under `base_url`.
[[nodiscard]] Result<Created> relay_upload(Context& ctx, std::string_view base_url,
                                           const std::string& png);

// The captures of the session or saved guest at the current address, with the
// links that lie elsewhere left out. Never starts a security check: without a
// credential, or with a refused guest token, the list is empty.
[[nodiscard]] Result<Links> relay_history(Context& ctx);

// While a session is saved for the current address, the captures that the
// saved guest token still holds there: the links made before signing in,
// which the session's listing does not show. Empty when signed out (the
// guest's links are then the history itself), without a guest token, or when
// the service no longer knows the guest.
[[nodiscard]] Result<Links> relay_guest_history(Context& ctx);

// Pins or unpins a capture at the current address.
[[nodiscard]] Result<void> relay_set_pin(Context& ctx, std::string_view id, bool pinned);

// Deletes a capture at `base_url` with `bearer`, the owner's credential or the
// capture's delete token. Any refusal is "PixelNook hosting answered {status}".
[[nodiscard]] Result<void> relay_delete(const Context& ctx, std::string_view base_url,
                                        std::string_view id, std::string_view bearer);

// Deletes a capture of the history at the current address with the session or
// saved guest token.
[[nodiscard]] Result<void> relay_delete_capture(Context& ctx, std::string_view id);

// Deletes a capture at the current address with the saved guest token, also
// while signed in: the links made before signing in belong to the guest.
[[nodiscard]] Result<void> relay_delete_guest_capture(Context& ctx, std::string_view id);

}  // namespace pn::relay
