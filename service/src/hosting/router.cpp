/*
 * Keeps the endpoints in the order they were added and picks the first whose method and whole path
 * fit. A handler that takes no body is wrapped by get() into one that ignores it, with a limit of
 * 0, so find() deals with one kind of route.
 */
#include "hosting/router.hpp"

namespace pn::hosting {

void Router::get(const std::string& pattern, Handler handler) {
  add("GET", pattern, 0,
      [handler = std::move(handler)](const HttpRequest& request, HttpResponse& response,
                                     RequestBody&) { handler(request, response); });
}

void Router::add(std::string method, const std::string& pattern, std::size_t body_limit,
                 BodyHandler handler, Precheck precheck) {
  m_routes.push_back(Route{std::move(method), std::regex(pattern), body_limit, std::move(precheck),
                           std::move(handler)});
}

const Route* Router::find(HttpRequest& request) const {
  const std::string& method = request.method == "HEAD" ? std::string("GET") : request.method;
  for (const auto& route : m_routes) {
    if (route.method != method) continue;
    std::smatch match;
    if (!std::regex_match(request.path, match, route.pattern)) continue;
    // matches[0] is the whole path; the pattern's groups follow from 1.
    request.matches.clear();
    for (const auto& group : match) request.matches.push_back(group.str());
    // Points into m_routes, so a later add() may leave it dangling.
    return &route;
  }
  return nullptr;
}

}  // namespace pn::hosting
