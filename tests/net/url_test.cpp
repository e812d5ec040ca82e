// Address handling used to judge the security-check window's navigations.

#include "net/url.hpp"

#include <gtest/gtest.h>

namespace pn::net {
namespace {

TEST(ResolveUrl, RelativeReferenceAgainstBase) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://127.0.0.1:8787", "http://127.0.0.1:8787/guest"},
      {"https://hosting.example", "https://hosting.example/guest"},
      // A base with a path: the last segment is replaced, as in a browser.
      {"https://example.com/api", "https://example.com/guest"},
      {"https://example.com/api/v2", "https://example.com/api/guest"},
  };
  for (const auto& [base, expected] : cases) {
    const auto resolved = resolve_url(base, "guest");
    ASSERT_TRUE(resolved) << base << ": " << resolved.error();
    EXPECT_EQ(*resolved, expected) << base;
  }
  const auto broken = resolve_url("https:", "guest");
  ASSERT_FALSE(broken);
  EXPECT_FALSE(broken.error().empty());
}

TEST(ParseUrl, OriginComparesSchemeHostAndEffectivePort) {
  const auto page = parse_url("http://localhost:8787/guest");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->path, "/guest");

  const std::pair<const char*, bool> cases[] = {
      {"http://localhost:8787/guest/done?x=1", true}, {"http://LOCALHOST:8787/other", true},
      {"http://localhost:8788/guest", false},         {"https://localhost:8787/guest", false},
      {"http://127.0.0.1:8787/guest", false},
  };
  for (const auto& [address, same] : cases) {
    const auto url = parse_url(address);
    ASSERT_TRUE(url) << address;
    EXPECT_EQ(url->origin() == page->origin(), same) << address;
  }
  // The default port counts as written.
  EXPECT_EQ(parse_url("https://a.example/")->origin(),
            parse_url("https://a.example:443/x")->origin());
  EXPECT_FALSE(parse_url("not an address"));
  EXPECT_FALSE(parse_url("javascript:alert(1)"));
}

TEST(ParseUrl, KeepsThePathAsTheBrowserSendsIt) {
  const std::pair<const char*, const char*> cases[] = {
      // An escaped letter is the letter; an escaped slash is not a slash.
      {"http://localhost:8787/gu%65st", "/guest"},
      {"http://localhost:8787/guest%2Fdone", "/guest%2Fdone"},
      {"http://localhost:8787/other/../guest", "/guest"},
      {"http://localhost:8787/guest/./done?turnstile=x", "/guest/done"},
      {"http://localhost:8787", ""},
  };
  for (const auto& [address, path] : cases) {
    const auto url = parse_url(address);
    ASSERT_TRUE(url) << address;
    EXPECT_EQ(url->path, path) << address;
  }
  // The user-information part does not change the host.
  EXPECT_EQ(parse_url("http://localhost:8787@evil.example/guest")->host, "evil.example");
}

TEST(QueryValue, FindsAndDecodesTheFirstPair) {
  EXPECT_EQ(query_value("turnstile=abc.12", "turnstile"), "abc.12");
  EXPECT_EQ(query_value("a=1&turnstile=x%2By+z&turnstile=second", "turnstile"), "x+y z");
  EXPECT_EQ(query_value("turnstile=", "turnstile"), "");
  EXPECT_EQ(query_value("turnstile", "turnstile"), "");
  EXPECT_EQ(query_value("turnstiles=1&xturnstile=2", "turnstile"), std::nullopt);
  EXPECT_EQ(query_value("", "turnstile"), std::nullopt);
  EXPECT_EQ(query_value("t=%zz%4", "t"), "%zz%4");
}

}  // namespace
}  // namespace pn::net
