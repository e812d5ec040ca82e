#pragma once

// The part of the loopback server that does not depend on the system's
// sockets: limits, and reading one request head into its answer.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "net/loopback_server.hpp"

namespace pn::net::loopback {

// A request head larger than this is not a redirect from a browser.
inline constexpr std::size_t kMaxHead = 16 * 1024;
// Connections kept open at once; the oldest goes when another arrives.
inline constexpr std::size_t kMaxConnections = 16;
// A connection that has not sent its request by then is closed.
inline constexpr auto kIdleLimit = std::chrono::seconds(30);

// The bytes to send back once `head` (what a connection sent so far) holds a
// whole request head, or is too large to be one; nothing while more is to
// come. The handler answers a well-formed request; a malformed one gets 400.
std::optional<std::string> answer_for_head(const std::string& head,
                                           const LoopbackServer::Handler& handler);

}  // namespace pn::net::loopback
