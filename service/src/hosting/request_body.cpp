/*
 * Carries a body, or the fact that it was too long, from the HTTP front to a handler, which takes
 * it once.
 */
#include "hosting/request_body.hpp"

#include <utility>

namespace pn::hosting {

RequestBody RequestBody::complete(std::string bytes) {
  RequestBody body;
  body.m_bytes = std::move(bytes);
  return body;
}

RequestBody RequestBody::too_large() {
  RequestBody body;
  body.m_outcome = Outcome::TooLarge;
  return body;
}

RequestBody::Read RequestBody::read(std::size_t limit) {
  if (m_outcome == Outcome::TooLarge || m_bytes.size() > limit) {
    // Swapping with an empty string frees the memory at once; clear() would keep the capacity.
    std::string().swap(m_bytes);
    return {Outcome::TooLarge, {}};
  }
  return {Outcome::Complete, std::exchange(m_bytes, {})};
}

}  // namespace pn::hosting
