/*
 * Turns the bytes a connection has sent so far into a complete HTTP answer, or into nothing while
 * the head is unfinished. It touches no socket and keeps no state, so the caller passes the whole
 * accumulated head each time.
 */
#include "net/loopback_request.hpp"

#include "net/status_text.hpp"

namespace pn::net::loopback {

namespace {

std::string answer_bytes(const LoopbackAnswer& answer) {
  std::string reason = status_text(answer.status);
  std::string out = "HTTP/1.1 " + reason + "\r\n";
  if (!answer.content_type.empty()) out += "Content-Type: " + answer.content_type + "\r\n";
  out += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
  out += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
  return out + answer.body;
}

// "GET /?a=b HTTP/1.1" → method and target; nothing when the line is not a
// request line.
bool parse_request_line(const std::string& head, LoopbackRequest& request) {
  const auto line_end = head.find("\r\n");
  const std::string line = head.substr(0, line_end);
  const auto first = line.find(' ');
  if (first == std::string::npos || first == 0) return false;
  // For "GET /?a=b HTTP/1.1" the spaces are at 3 and 9, so the target is the 5 characters from 4,
  // "/?a=b".
  const auto second = line.find(' ', first + 1);
  if (second == std::string::npos || second == first + 1) return false;
  if (line.compare(second + 1, 5, "HTTP/") != 0) return false;
  request.method = line.substr(0, first);
  request.target = line.substr(first + 1, second - first - 1);
  return true;
}

}  // namespace

std::optional<std::string> answer_for_head(const std::string& head,
                                           const LoopbackServer::Handler& handler,
                                           std::size_t max_head) {
  const auto end = head.find("\r\n\r\n");
  // The blank line's 4 bytes count towards the limit: with 16384, one found at 16380 passes and
  // one at 16381 gets 431.
  if (end != std::string::npos && end + 4 <= max_head) {
    LoopbackRequest request;
    LoopbackAnswer answer;
    if (parse_request_line(head, request)) {
      answer = handler(request);
    } else {
      answer.status = 400;
    }
    return answer_bytes(answer);
  }
  // An unfinished head of exactly max_head bytes still waits; one more byte gets 431.
  if (end != std::string::npos || head.size() > max_head) return answer_bytes({431, "", ""});
  return std::nullopt;
}

}  // namespace pn::net::loopback
