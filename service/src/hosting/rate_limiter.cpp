#include "hosting/rate_limiter.hpp"

#include <iterator>

namespace pn::hosting {

namespace {
constexpr std::int64_t kHour = 3600;
}

bool RateLimiter::allow(const std::string& client, std::int64_t now) {
  if (m_per_hour == 0) return true;
  std::lock_guard lock(m_mutex);
  auto& window = m_windows[client];
  if (window.count == 0 || now - window.start >= kHour) window = {now, 0};
  if (window.count >= m_per_hour) return false;
  ++window.count;
  return true;
}

void RateLimiter::forget_ended(std::int64_t now) {
  std::lock_guard lock(m_mutex);
  for (auto it = m_windows.begin(); it != m_windows.end();) {
    it = now - it->second.start >= kHour ? m_windows.erase(it) : std::next(it);
  }
}

}  // namespace pn::hosting
