#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

// The service reads the time only through a Clock so that tests can move it:
// daily counts reset at midnight UTC and links end after a number of hours.
// Times in storage and on the wire are whole seconds since 1970 (UTC).
namespace pn::hosting {

using Clock = std::function<std::int64_t()>;

// Seconds since 1970 from the system clock.
Clock system_clock();

// The UTC day a moment falls in: days since 1970-01-01, changing at midnight UTC.
std::int64_t utc_day(std::int64_t unix_seconds);

// "2024-05-01T12:00:00Z"
std::string rfc3339(std::int64_t unix_seconds);

// "Wed, 01 May 2024 12:00:00 GMT", the form of the HTTP Expires header.
std::string http_date(std::int64_t unix_seconds);

}  // namespace pn::hosting
