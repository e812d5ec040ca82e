#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/utc_time.hpp"

namespace pn {

// Reads an RFC 3339 date-time ("2025-03-01T10:00:00.250Z",
// "2025-03-01t12:00:00+02:00"). Fractions beyond nanoseconds are cut off.
// A date outside the days UtcTime holds (kFirstUtcDay to kLastUtcDay) is not
// read, rather than turned into some other moment.
std::optional<UtcTime> parse_rfc3339(std::string_view text);

// "2025-03-08T10:00:00.250+00:00": UTC with the offset written out, and the
// fraction of a second in 3, 6 or 9 digits as needed (none when it is zero).
std::string format_rfc3339_utc(UtcTime time);

// The time in UTC after a strftime-like pattern. Known: %Y %m %d %H %M %S %%;
// anything else is copied as it stands.
std::string format_utc(UtcTime time, std::string_view pattern);

}  // namespace pn
