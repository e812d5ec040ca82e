/*
 * Turns a message into mail text and hands it to an SMTP server or writes it to a file. send()
 * makes the id, has compose_mail() build the whole text, and then takes one of the two ways
 * depending on whether an SMTP URL is set. An SMTP failure is returned as an error; the outbox
 * does not step in for it. Both ways deliver the same text.
 */
#include "hosting/mail_delivery.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <system_error>

#include "core/atomic_write.hpp"
#include "hosting/clock.hpp"
#include "hosting/private_folders.hpp"
#include "hosting/secrets.hpp"

namespace pn::hosting {

namespace {

std::string envelope_address(std::string_view from) {
  const auto open = from.find('<');
  const auto close = from.rfind('>');
  if (open != from.npos && close != from.npos && close > open) {
    return std::string(from.substr(open + 1, close - open - 1));
  }
  return std::string(from);
}

std::string encoded_subject(std::string_view subject) {
  const bool ascii = std::all_of(subject.begin(), subject.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return std::string(subject);
  // Encoded words may be at most 75 characters long, so the subject is cut
  // into pieces of at most 42 bytes, never inside a character.
  std::string header;
  std::size_t start = 0;
  while (start < subject.size()) {
    // 42 bytes become 56 base64 characters, and with the 12 around them 68. As 42 is a multiple of
    // 3, full pieces need no padding.
    std::size_t end = std::min(subject.size(), start + 42);
    // Bytes of the form 10xxxxxx continue a character, so the cut moves back to where that
    // character starts. This relies on the subject being valid UTF-8.
    while (end < subject.size() && (static_cast<unsigned char>(subject[end]) & 0xc0) == 0x80) {
      --end;
    }
    // A line break and a space continue the header; readers drop that gap between encoded words,
    // so the pieces join up again.
    if (!header.empty()) header += "\r\n ";
    header += "=?UTF-8?B?" + base64(subject.substr(start, end - start)) + "?=";
    start = end;
  }
  return header;
}

// Borrows the text, which must outlive the transfer.
struct UploadCursor {
  const std::string* text;
  std::size_t offset;
};

// libcurl calls this repeatedly for the next piece; returning 0 once the text is used up ends the
// upload.
std::size_t read_message(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* cursor = static_cast<UploadCursor*>(user);
  const std::size_t n = std::min(size * count, cursor->text->size() - cursor->offset);
  std::memcpy(buffer, cursor->text->data() + cursor->offset, n);
  cursor->offset += n;
  return n;
}

}  // namespace

std::string compose_mail(const MailMessage& message, std::string_view from,
                         std::int64_t unix_seconds, std::string_view message_id) {
  auto date = http_date(unix_seconds);
  // Mail wants a numeric zone where the HTTP date has its three-letter one.
  date.replace(date.size() - 3, 3, "+0000");
  std::string text;
  text += "From: " + std::string(from) + "\r\n";
  text += "To: " + message.to + "\r\n";
  text += "Subject: " + encoded_subject(message.subject) + "\r\n";
  text += "Date: " + date + "\r\n";
  text += "Message-ID: <" + std::string(message_id) + ">\r\n";
  text += "MIME-Version: 1.0\r\n";
  text += "Content-Type: text/plain; charset=utf-8\r\n";
  text += "Content-Transfer-Encoding: 8bit\r\n";
  if (!message.language.empty()) text += "Content-Language: " + message.language + "\r\n";
  text += "\r\n";
  // Each "\n" gains a "\r", so the body must not hold CRLF already.
  for (const char c : message.body) {
    if (c == '\n') {
      text += "\r\n";
    } else {
      text.push_back(c);
    }
  }
  if (!text.ends_with("\r\n")) text += "\r\n";
  return text;
}

Result<std::string> MailDelivery::send(const MailMessage& message, std::int64_t now) const {
  const auto id = random_letters_and_digits(16);
  const auto domain = envelope_address(m_settings.from);
  // The id takes the domain after the "@". Without an "@", npos + 1 wraps round to 0 and the whole
  // address is used.
  const auto text =
      compose_mail(message, m_settings.from, now,
                   id + "@" + domain.substr(std::min(domain.size(), domain.find('@') + 1)));
  if (!m_settings.smtp_url.empty()) {
    if (auto sent = send_smtp(message, text); !sent) return fail(sent.error());
    return m_settings.smtp_url;
  }

  // The outbox holds sign-in codes.
  if (auto made = make_private_folders(m_settings.outbox); !made) return fail(made.error());
  auto stamp = rfc3339(now);
  // Colons are not allowed in Windows file names. A stamp like 2025-01-02T03:04:05Z becomes
  // 20250102T030405Z, and the random id separates messages of the same second.
  std::erase(stamp, ':');
  std::erase(stamp, '-');
  const auto path = m_settings.outbox / (stamp + "-" + id + ".eml");
  // The message holds a sign-in code: readable by the service's user only.
  if (auto written = atomic_write(path, text, platform::FileAccess::OwnerOnly); !written) {
    return fail(written.error());
  }
  return path.string();
}

Result<void> MailDelivery::send_smtp(const MailMessage& message, const std::string& text) const {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return fail("smtp: cannot start libcurl");
  // libcurl does not copy this list, so it must live until the transfer is over.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> recipients(
      curl_slist_append(nullptr, ("<" + message.to + ">").c_str()), curl_slist_free_all);
  const auto from = "<" + envelope_address(m_settings.from) + ">";
  UploadCursor cursor{&text, 0};

  curl_easy_setopt(curl.get(), CURLOPT_URL, m_settings.smtp_url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_MAIL_FROM, from.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_MAIL_RCPT, recipients.get());
  curl_easy_setopt(curl.get(), CURLOPT_READFUNCTION, read_message);
  curl_easy_setopt(curl.get(), CURLOPT_READDATA, &cursor);
  curl_easy_setopt(curl.get(), CURLOPT_UPLOAD, 1L);
  // Keeps libcurl from using signals for timeouts, which does not suit a process with several
  // threads.
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 10L);
  // Covers the whole transfer, connecting included.
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 30L);
  if (!m_settings.smtp_user.empty()) {
    curl_easy_setopt(curl.get(), CURLOPT_USERNAME, m_settings.smtp_user.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_PASSWORD, m_settings.smtp_password.c_str());
    // A password never crosses the network in the clear: smtp:// must upgrade
    // with STARTTLS (smtps:// is encrypted from the start).
    curl_easy_setopt(curl.get(), CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  } else {
    // With no password to protect, TLS is used when the server offers it, and otherwise the mail
    // goes without.
    curl_easy_setopt(curl.get(), CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
  }
  const CURLcode result = curl_easy_perform(curl.get());
  if (result != CURLE_OK) return fail(std::string("smtp: ") + curl_easy_strerror(result));
  return {};
}

}  // namespace pn::hosting
