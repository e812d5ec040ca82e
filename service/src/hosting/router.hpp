#pragma once

#include <cstddef>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "hosting/http_message.hpp"
#include "hosting/request_body.hpp"

namespace pn::hosting {

using Handler = std::function<void(const HttpRequest&, HttpResponse&)>;
using BodyHandler = std::function<void(const HttpRequest&, HttpResponse&, RequestBody& body)>;
// Runs once the header block is in, before any of the body is read. False
// means the answer is written and the request ends there: its body is never
// kept, and a client that waits for "100 Continue" is spared sending it.
using Precheck = std::function<bool(const HttpRequest&, HttpResponse&)>;

struct Route {
  std::string method;
  std::regex pattern;
  // Bytes of body kept for the handler; a longer body reaches it as TooLarge.
  std::size_t body_limit = 0;
  Precheck precheck;
  BodyHandler handler;
};

// The endpoints by method and path pattern (a regular expression for the
// whole path), first match wins. HEAD requests use the GET endpoints.
class Router {
 public:
  void get(const std::string& pattern, Handler handler);
  // An endpoint whose request may carry a body of up to `body_limit` bytes.
  void add(std::string method, const std::string& pattern, std::size_t body_limit,
           BodyHandler handler, Precheck precheck = {});

  // The endpoint for the request, with request.matches filled in; nullptr
  // when none matches.
  const Route* find(HttpRequest& request) const;

 private:
  std::vector<Route> m_routes;
};

}  // namespace pn::hosting
