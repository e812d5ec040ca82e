// Versions and the release feed: the order that decides whether an update is
// offered, and what a feed must hold for this build's target.

#include "updater/release_feed.hpp"

#include <gtest/gtest.h>

#include "updater/semantic_version.hpp"

namespace pn::updater {
namespace {

// Pins down the version parser, the version order and the feed parser with tables of literal
// input, so no server or key is needed. `order_of` parses two texts and turns their comparison
// into -1, 0 or 1, which the order table is checked against. The feed tests hand JSON text and a
// target name straight to the parser and compare the fields or the whole error text.
int order_of(const char* a, const char* b) {
  const auto x = parse_semantic_version(a);
  const auto y = parse_semantic_version(b);
  EXPECT_TRUE(x && y) << a << " " << b;
  // 99 is no order in the table, so a text that does not parse fails its case and an empty result
  // is not read.
  if (!x || !y) return 99;
  const auto order = compare_versions(*x, *y);
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

// The last case is 2^64 - 1, the largest number that 64 bits hold; one more is among the refused
// texts below.
TEST(SemanticVersion, OrdersAsSemanticVersioningDoes) {
  const struct {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"1.9.2", "1.9.2", 0},
      {"1.9.10", "1.9.2", 1},  // numbers, not text
      {"1.10.0", "1.9.9", 1},
      {"2.0.0", "1.99.99", 1},
      {"1.9.2", "v1.9.2", 0},
      {"1.9.2+build.7", "1.9.2", 0},  // build metadata has no say
      {"2.0.0-rc.1", "2.0.0", -1},    // a pre-release comes before its release
      {"2.0.0-rc.1", "1.9.2", 1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},  // numeric below alphanumeric
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-rc.1", "1.0.0-beta.11", 1},
      {"18446744073709551615.0.0", "1.0.0", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(order_of(c.a, c.b), c.order) << c.a << " vs " << c.b;
}

TEST(SemanticVersion, RefusesWhatIsNotAVersion) {
  // Among the faults are a missing or a fourth number, leading zeros in a number or a numeric
  // pre-release part, an empty part after "-", "+" or between dots, and a leading space.
  for (const char* text : {"", "1.9", "1.9.2.1", "01.9.2", "1.9.x", "1.9.2-", "1.9.2-rc..1",
                           "1.9.2-01", "1.9.2+", " 1.9.2", "18446744073709551616.0.0"}) {
    EXPECT_FALSE(parse_semantic_version(text)) << '"' << text << '"';
  }
}

TEST(ReleaseFeed, ReadsThisTargetsEntry) {
  // Keys the parser does not know, such as "extra", and the entries of other targets do no harm.
  // The signature stays Base64 text.
  const auto release = parse_release_feed(R"({
    "version": "2.0.1", "notes": "Faster uploads.\nFixes.", "pub_date": "2026-12-01T10:00:00Z",
    "platforms": {
      "windows-x86_64": {"url": "https://example.test/w.exe", "signature": "d2luZG93cw=="},
      "linux-x86_64": {"url": "https://example.test/l.tar.gz", "signature": "bGludXg="}
    }, "extra": 1})",
                                          "linux-x86_64");
  ASSERT_TRUE(release) << release.error();
  EXPECT_EQ(release->version.text, "2.0.1");
  EXPECT_EQ(release->notes, "Faster uploads.\nFixes.");
  EXPECT_EQ(release->url, "https://example.test/l.tar.gz");
  EXPECT_EQ(release->signature, "bGludXg=");

  // Notes that are null count as absent, while a number in their place is an error in the next
  // test.
  const auto plain = parse_release_feed(
      R"({"version":"2.0.1","notes":null,"platforms":{"t":{"url":"u","signature":"s"}}})", "t");
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_FALSE(plain->notes);
}

// Where a feed has two faults, the expected text fixes which is found first: with "notes" as 3 and
// no platforms, the notes are reported and not the missing entry.
TEST(ReleaseFeed, SaysWhatIsMissing) {
  const struct {
    const char* feed;
    const char* error;
  } cases[] = {
      {"<html>", "the release feed is not a JSON object"},
      {"[]", "the release feed is not a JSON object"},
      {R"({"platforms":{}})", "the release feed has no \"version\" text"},
      {R"({"version":"two","platforms":{}})",
       "the release feed's version \"two\" is not a semantic version"},
      {R"({"version":"2.0.0"})", "the release feed has no \"platforms\" object"},
      {R"({"version":"2.0.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
       "the release feed has no entry for linux-x86_64"},
      {R"({"version":"2.0.0","platforms":{"linux-x86_64":{"signature":"s"}}})",
       "the release feed's entry for linux-x86_64 has no \"url\" text"},
      {R"({"version":"2.0.0","platforms":{"linux-x86_64":{"url":"u","signature":7}}})",
       "the release feed's entry for linux-x86_64 has no \"signature\" text"},
      {R"({"version":"2.0.0","notes":3,"platforms":{}})",
       "the release feed's \"notes\" is not text"},
  };
  for (const auto& c : cases) {
    const auto release = parse_release_feed(c.feed, "linux-x86_64");
    ASSERT_FALSE(release) << c.feed;
    EXPECT_EQ(release.error(), c.error);
  }
}

}  // namespace
}  // namespace pn::updater
