#pragma once

#include <cstdint>
#include <string>

#include "core/result.hpp"
#include "hosting/hosting_store.hpp"

namespace pn::hosting {

// Counts requests per client in windows of one hour and refuses those beyond
// the limit. The windows live in the store, so that every instance on one
// database counts the same requests.
class RateLimiter {
 public:
  RateLimiter(HostingStore& store, std::string kind, std::uint32_t per_hour)
      : m_store(store), m_kind(std::move(kind)), m_per_hour(per_hour) {}

  // False when `client` already made `per_hour` requests this hour. A limit
  // of 0 lets everything through.
  [[nodiscard]] Result<bool> allow(const std::string& client, std::int64_t now);

 private:
  HostingStore& m_store;
  std::string m_kind;
  std::uint32_t m_per_hour;
};

}  // namespace pn::hosting
