// Day arithmetic on UTC moments and the dates RFC 3339 reading accepts: a
// day count from a stored file never wraps round to a moment on the other
// side of the range.

#include <gtest/gtest.h>

#include <limits>

#include "core/rfc3339.hpp"

namespace pn {
namespace {

UtcTime at(std::string_view text) { return *parse_rfc3339(text); }

TEST(UtcTime, AddingDaysStopsAtTheEndsOfTheRange) {
  constexpr auto most = std::numeric_limits<std::int64_t>::max();
  constexpr auto least = std::numeric_limits<std::int64_t>::min();
  const struct {
    const char* from;
    std::int64_t days;
    const char* to;
  } cases[] = {
      {"2025-03-01T10:00:00.250Z", 7, "2025-03-08T10:00:00.250+00:00"},
      {"2025-03-07T14:05:09Z", -3650, "2015-03-10T14:05:09+00:00"},
      {"2024-02-28T23:59:59.999999999Z", 1, "2024-02-29T23:59:59.999999999+00:00"},
      {"2025-03-07T14:05:09Z", 0, "2025-03-07T14:05:09+00:00"},
      // 106 752 days is the first count whose nanoseconds do not fit in 64
      // bits: forward it ends at the range's end, back it lands in 1732.
      {"2025-03-07T14:05:09Z", 106752, "2262-04-09T00:00:00+00:00"},
      {"2025-03-07T14:05:09Z", -106752, "1732-11-26T14:05:09+00:00"},
      {"2025-03-07T14:05:09Z", 200000, "2262-04-09T00:00:00+00:00"},
      {"2025-03-07T14:05:09Z", -200000, "1677-09-24T00:00:00+00:00"},
      {"2025-03-07T14:05:09Z", 4294967295, "2262-04-09T00:00:00+00:00"},
      {"2025-03-07T14:05:09Z", -4294967295, "1677-09-24T00:00:00+00:00"},
      {"2025-03-07T14:05:09Z", most, "2262-04-09T00:00:00+00:00"},
      {"2025-03-07T14:05:09Z", least, "1677-09-24T00:00:00+00:00"},
      {"2262-04-08T12:00:00Z", 1, "2262-04-09T00:00:00+00:00"},
      {"1677-09-25T12:00:00Z", -1, "1677-09-24T12:00:00+00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_rfc3339_utc(add_days(at(c.from), c.days)), c.to) << c.from << " " << c.days;
  }
  // The very ends of what UtcTime holds come back into the range too.
  EXPECT_EQ(format_rfc3339_utc(add_days(UtcTime::max(), 0)), "2262-04-09T00:00:00+00:00");
  EXPECT_EQ(format_rfc3339_utc(add_days(UtcTime::min(), 1)), "1677-09-24T00:00:00+00:00");
}

TEST(UtcTime, DatesBeyondTheRangeAreNotRead) {
  const struct {
    const char* text;
    bool read;
  } cases[] = {
      {"1677-09-24T00:00:00Z", true},
      {"1677-09-23T23:59:59Z", false},
      {"2262-04-09T23:59:59.999999999-23:59", true},
      {"2262-04-10T00:00:00Z", false},
      {"2300-01-01T00:00:00.000Z", false},
      {"1600-01-01T00:00:00.000Z", false},
      {"9999-12-31T23:59:59Z", false},
      {"0000-01-01T00:00:00Z", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_rfc3339(c.text).has_value(), c.read) << c.text;
  EXPECT_EQ(format_rfc3339_utc(at("2262-04-09T23:59:59.999999999-23:59")),
            "2262-04-10T23:58:59.999999999+00:00");
}

}  // namespace
}  // namespace pn
