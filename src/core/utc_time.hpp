#pragma once

#include <chrono>
#include <cstdint>

namespace pn {

// A moment in UTC to the nanosecond. Its 64 bits reach from 1677 to 2262.
using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// The first and last whole days that UtcTime holds with room to spare: every
// moment of them, and a day's offset either way, can be formatted and
// compared without leaving the range.
inline constexpr std::int64_t kFirstUtcDay = -106749;  // 1677-09-24
inline constexpr std::int64_t kLastUtcDay = 106749;    // 2262-04-09

// `time` moved by a number of whole days. A day count from a stored file can
// be anything, so a result beyond the range stops at its end (the first
// moment of kFirstUtcDay or of kLastUtcDay) instead of wrapping round to a
// moment on the other side.
UtcTime add_days(UtcTime time, std::int64_t days);

}  // namespace pn
