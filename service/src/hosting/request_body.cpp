#include "hosting/request_body.hpp"

#include <charconv>
#include <limits>
#include <memory>

namespace pn::hosting {

RequestBody::RequestBody(const httplib::Request& request, const httplib::ContentReader& reader,
                         std::size_t drain_limit)
    : m_reader(reader), m_drain_limit(drain_limit) {
  const auto encoding = request.get_header_value("Transfer-Encoding");
  const bool chunked = encoding.find("chunked") != std::string::npos;
  if (request.has_header("Content-Length")) {
    const auto text = request.get_header_value("Content-Length");
    std::size_t length = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
    if (error == std::errc() && end == text.data() + text.size()) {
      m_declared = length;
    } else {
      // A length that cannot be read leaves the end of the body unknown.
      m_declared = std::numeric_limits<std::size_t>::max();
    }
  }
  // Without a length and without chunks a request has no body; asking the
  // library to read one would wait for the client to close the connection.
  m_present = chunked || (m_declared && *m_declared > 0);
  if (!m_present) m_consumed = true;
}

RequestBody::Read RequestBody::read(std::size_t limit) {
  if (m_consumed) return {Outcome::Complete, {}};
  m_consumed = true;
  if (m_declared && *m_declared > m_drain_limit) {
    // Far too large to read even for throwing away.
    m_in_step = false;
    return {Outcome::TooLarge, {}};
  }
  std::string bytes;
  std::size_t total = 0;
  bool too_large = m_declared && *m_declared > limit;
  const bool finished = m_reader([&](const char* data, std::size_t length) {
    total += length;
    if (total > limit) {
      too_large = true;
      std::string().swap(bytes);
    }
    if (!too_large) bytes.append(data, length);
    return total <= m_drain_limit;
  });
  if (!finished) {
    m_in_step = false;
    return {too_large ? Outcome::TooLarge : Outcome::Broken, {}};
  }
  if (too_large) return {Outcome::TooLarge, {}};
  return {Outcome::Complete, std::move(bytes)};
}

void RequestBody::settle(httplib::Response& response) {
  if (!m_consumed) {
    // The library writes its own status into the answer when a read fails;
    // the answer already given stands.
    const int status = response.status;
    (void)read(0);
    response.status = status;
  }
  if (!m_in_step) close_after_answer(response);
}

void close_after_answer(httplib::Response& response) {
  // The library keeps a connection open unless the request asked otherwise;
  // the one way left to close it is a body whose provider reports failure
  // after it has written everything.
  if (response.body.empty()) {
    // An empty provider would not report anything; give the answer a body.
    if (response.status == 204) response.status = 200;
    response.set_content("{}", "application/json");
  }
  auto body = std::make_shared<std::string>(std::move(response.body));
  auto type = response.get_header_value("Content-Type");
  response.body.clear();
  response.headers.erase("Content-Type");
  response.set_header("Connection", "close");
  response.set_content_provider(
      body->size(), type.empty() ? "text/plain" : type,
      [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        sink.write(body->data() + offset, length);
        return false;
      });
}

}  // namespace pn::hosting
