/*
 * Counts each client under its kind, so limiters of different kinds stay apart.
 */
#include "hosting/rate_limiter.hpp"

namespace pn::hosting {

Result<bool> RateLimiter::allow(const std::string& client, std::int64_t now) {
  if (m_per_hour == 0) return true;
  return m_store.take_rate(m_kind + ":" + client, now, m_per_hour);
}

}  // namespace pn::hosting
