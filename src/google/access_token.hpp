#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace pn {
struct Context;
}

namespace pn::google {

// A usable access token: the stored one while it has more than 59 seconds
// left, else a new one from the refresh token, which is stored with the old
// refresh token and the new expiry.
[[nodiscard]] Result<std::string> fresh_access_token(Context& ctx);

// The account's e-mail address from Google's user information.
[[nodiscard]] Result<std::string> fetch_google_email(const Context& ctx,
                                                     std::string_view access_token);

// The expiry a token answer gives, in seconds since the epoch: now plus its
// "expires_in" when that is an integer, else one hour from now.
std::int64_t expiry_from_answer(const Context& ctx, const Json& answer);

}  // namespace pn::google
