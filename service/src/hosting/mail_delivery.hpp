#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

// Sends e-mail: through an SMTP server (libcurl) when one is configured, else
// into an outbox folder, one ".eml" file per message, so that a developer can
// read sign-in codes without a mail server.
namespace pn::hosting {

struct MailSettings {
  std::string smtp_url;  // "smtp://host:port" or "smtps://host:port"; empty: outbox
  std::string smtp_user;
  std::string smtp_password;
  std::string from;  // "PixelNook <no-reply@example.com>" or a bare address
  std::filesystem::path outbox;
};

struct MailMessage {
  std::string to;  // a checked, bare address
  std::string subject;
  std::string body;  // UTF-8, lines separated by "\n"
  std::string language;
};

// The message in RFC 5322 form with CRLF line ends; non-ASCII subjects are
// encoded as RFC 2047 words.
std::string compose_mail(const MailMessage& message, std::string_view from,
                         std::int64_t unix_seconds, std::string_view message_id);

class MailDelivery {
 public:
  explicit MailDelivery(MailSettings settings) : m_settings(std::move(settings)) {}

  // Where the message went: the SMTP URL or the outbox file.
  [[nodiscard]] Result<std::string> send(const MailMessage& message, std::int64_t now) const;

 private:
  [[nodiscard]] Result<void> send_smtp(const MailMessage& message, const std::string& text) const;

  MailSettings m_settings;
};

}  // namespace pn::hosting
