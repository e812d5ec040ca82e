#pragma once

#include <string_view>

#include "hosting/mail_delivery.hpp"

namespace pn::hosting {

// The sign-in code message in one of the product's 20 languages (English for
// any other language code). The code is valid for 10 minutes.
MailMessage login_code_mail(std::string_view to, std::string_view language, std::string_view code);

}  // namespace pn::hosting
