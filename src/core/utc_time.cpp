#include "core/utc_time.hpp"

namespace pn {

UtcTime add_days(UtcTime time, std::int64_t days) {
  using namespace std::chrono;
  const sys_seconds first{sys_days(std::chrono::days(kFirstUtcDay))};
  const sys_seconds last{sys_days(std::chrono::days(kLastUtcDay))};
  // Whole seconds hold every sum below without overflow, where nanoseconds
  // would not; a count beyond the whole range ends at its end at once.
  constexpr std::int64_t span = kLastUtcDay - kFirstUtcDay;
  if (days > span) return UtcTime(last);
  if (days < -span) return UtcTime(first);
  // Cut toward zero, so that the rest below a second converts back safely
  // even for the very first moments UtcTime holds.
  const auto whole = duration_cast<seconds>(time.time_since_epoch());
  const nanoseconds rest = time.time_since_epoch() - whole;
  const sys_seconds moved = sys_seconds(whole) + std::chrono::days(days);
  if (moved < first) return UtcTime(first);
  if (moved > last) return UtcTime(last);
  return UtcTime(moved) + rest;
}

}  // namespace pn
