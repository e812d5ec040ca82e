#pragma once

// Reading one request head into its answer, apart from the system's sockets.

#include <cstddef>
#include <optional>
#include <string>

#include "net/loopback_server.hpp"

namespace pn::net::loopback {

// The bytes to send back once `head` (what a connection sent so far) holds a
// whole request head, or is larger than `max_head` bytes without one;
// nothing while more is to come. The handler answers a well-formed request;
// a malformed one gets 400, one too large 431.
std::optional<std::string> answer_for_head(const std::string& head,
                                           const LoopbackServer::Handler& handler,
                                           std::size_t max_head);

}  // namespace pn::net::loopback
