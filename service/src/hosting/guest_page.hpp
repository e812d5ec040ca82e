#pragma once

#include <string>
#include <string_view>

// The two small pages of the guest check, in the product's dark look, sized
// for the app's 360 x 160 security-check window.
namespace pn::hosting {

// The browser side of the guest check: a script that defines
// pnSolveCheck(challenge, difficulty, progress(percent), done(answer)), which
// finds the answer in slices so that the page stays responsive.
std::string_view check_solver_script();

// Text made safe for HTML content and attribute values.
std::string escape_html(std::string_view text);

// One of the 20 languages of the product, chosen from an Accept-Language
// header (its first entry, by the same rules the app uses for the system
// language); "en" when none fits.
std::string page_language(std::string_view accept_language);

// The check page: it solves `challenge` in the browser with a script of its
// own (no outside scripts or services) and then navigates, on its own origin,
// to "/guest/done?turnstile=<answer>". `nonce` marks the page's inline script
// and style for the Content-Security-Policy header.
std::string guest_page_html(std::string_view language, std::string_view challenge,
                            unsigned difficulty, std::string_view nonce);

// Where the check ends. The app never shows it (it takes the answer from the
// address); a plain browser shows a short note.
std::string guest_done_html(std::string_view language, std::string_view nonce);

}  // namespace pn::hosting
