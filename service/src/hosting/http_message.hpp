#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Requests and answers as the endpoints see them. They carry no trace of the
// server that reads and writes them, so that the endpoints stay the same
// whichever HTTP front runs them.
namespace pn::hosting {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;  // "GET", "POST", ...; HEAD is routed as GET
  std::string target;  // as sent: path and query
  std::string path;    // the target without its query
  std::string remote_addr;
  HttpHeaders headers;
  // The groups of the endpoint's path pattern; [0] is the whole path.
  std::vector<std::string> matches;

  // Header names compare without regard to case.
  bool has_header(std::string_view name) const;
  // The first value of the header, or "".
  std::string get_header_value(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  HttpHeaders headers;
  std::string body;
  // Ends the connection once the answer is written.
  bool close_connection = false;

  // Replaces every earlier value of the header.
  void set_header(std::string_view name, std::string value);
  bool has_header(std::string_view name) const;
  std::string get_header_value(std::string_view name) const;
  void set_content(std::string content, std::string_view content_type);
};

bool same_header_name(std::string_view a, std::string_view b);

}  // namespace pn::hosting
