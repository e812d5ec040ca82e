#include "relay/base_url.hpp"

#include <array>

#include "app/context.hpp"
#include "config/config_store.hpp"

namespace pn::relay {

namespace {

// Plain HTTP is accepted only where the traffic never leaves the machine. The
// host must therefore end right after the loopback name: a prefix test alone
// would let "http://localhost.example.com" or "http://localhost@example.com"
// carry tokens across the network in the clear.
bool is_loopback_http(std::string_view url) {
  constexpr std::array<std::string_view, 2> kPrefixes = {"http://localhost", "http://127.0.0.1"};
  for (const auto prefix : kPrefixes) {
    if (!url.starts_with(prefix)) continue;
    auto rest = url.substr(prefix.size());
    if (rest.starts_with(':')) {
      rest.remove_prefix(1);
      while (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') rest.remove_prefix(1);
    }
    return rest.empty() || rest.front() == '/';
  }
  return false;
}

bool is_acceptable(std::string_view url) {
  return url.starts_with("https://") || is_loopback_http(url);
}

}  // namespace

std::string choose_base_url(const std::optional<std::string>& configured,
                            std::string_view built_in) {
  std::string base(configured && is_acceptable(*configured) ? std::string_view(*configured)
                                                            : built_in);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::string relay_base_url(const Context& ctx) {
  return choose_base_url(config::load_config(ctx).relay_url, ctx.hosting_base_url);
}

}  // namespace pn::relay
