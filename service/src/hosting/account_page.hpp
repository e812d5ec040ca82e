#pragma once

#include <string>
#include <string_view>

// The account page at "/account/", for a signed-in user in any browser: the
// account's links with their pictures, keeping and deleting them, the
// signed-in devices with sign-out of each, and deleting the account. Signing
// in on the page uses the same e-mail code as the app, after the same guest
// check, solved by the page itself.
namespace pn::hosting {

// `nonce` marks the page's inline script and style for the
// Content-Security-Policy header.
std::string account_page_html(std::string_view nonce);

}  // namespace pn::hosting
