#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace pn::hosting {

// Counts requests per client in windows of one hour and refuses those beyond
// the limit. Kept in memory: a restart forgives everyone, which is fine for
// limits meant to slow down scripts.
class RateLimiter {
 public:
  explicit RateLimiter(std::uint32_t per_hour) : m_per_hour(per_hour) {}

  // False when `client` already made `per_hour` requests this hour. A limit
  // of 0 lets everything through.
  bool allow(const std::string& client, std::int64_t now);

  // Drops the windows that have ended.
  void forget_ended(std::int64_t now);

 private:
  struct Window {
    std::int64_t start;
    std::uint32_t count;
  };
  std::uint32_t m_per_hour;
  std::mutex m_mutex;
  std::map<std::string, Window> m_windows;
};

}  // namespace pn::hosting
