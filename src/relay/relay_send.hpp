#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace pn {
struct Context;
}

namespace pn::relay {

// One request to the hosting service.
struct RelayRequest {
  std::string method;
  std::string path;                       // after the base URL, beginning with "/"
  std::optional<std::string> credential;  // sent as "Authorization: Bearer …"
  std::optional<std::string> body;
  std::string content_type;  // of the body, when there is one
};

// The program's error for a refusal by the service: the "relay_" code of a
// known `error`, else "PixelNook hosting answered {status text}".
std::string refusal_error(int status, std::string_view body);

// Sends a request to `base_url` and answers the body of a 2xx answer. Fails
// with "relay_unreachable" when the request cannot be sent or the answer not
// read, and with `refusal_error` for any other status.
[[nodiscard]] Result<std::string> relay_send(const Context& ctx, std::string_view base_url,
                                             const RelayRequest& request);

}  // namespace pn::relay
