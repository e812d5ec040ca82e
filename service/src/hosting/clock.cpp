/*
 * Supplies the current time as Unix seconds and turns such seconds into UTC day numbers and text.
 * Both text formats go through one split into calendar fields, which itself rests on the day
 * number, so all of them agree on where a day begins. Nothing depends on the local time zone or
 * locale.
 */
#include "hosting/clock.hpp"

#include <array>
#include <cstdio>

namespace pn::hosting {

namespace {

struct CivilTime {
  int year;
  unsigned month;
  unsigned day;
  unsigned weekday;  // 0 = Sunday
  int hour;
  int minute;
  int second;
};

CivilTime civil(std::int64_t unix_seconds) {
  using namespace std::chrono;
  const auto day = utc_day(unix_seconds);
  const sys_days date{days{day}};
  const year_month_day ymd{date};
  // Stays within 0 to 86399 even before 1970, because the day is rounded down: -1 falls on day -1
  // and leaves 86399, which is 23:59:59.
  const auto in_day = unix_seconds - day * 86400;
  return {static_cast<int>(ymd.year()),     static_cast<unsigned>(ymd.month()),
          static_cast<unsigned>(ymd.day()), weekday{date}.c_encoding(),
          static_cast<int>(in_day / 3600),  static_cast<int>(in_day / 60 % 60),
          static_cast<int>(in_day % 60)};
}

}  // namespace

Clock system_clock() {
  return [] {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
}

// Examples: 86399 is day 0, -86400 is day -1 and -86401 is day -2.
std::int64_t utc_day(std::int64_t unix_seconds) {
  // Floor division, so that moments before 1970 still fall on the right day.
  return unix_seconds >= 0 ? unix_seconds / 86400 : -((-unix_seconds + 86399) / 86400);
}

std::string rfc3339(std::int64_t unix_seconds) {
  const auto t = civil(unix_seconds);
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%04d-%02u-%02uT%02d:%02d:%02dZ", t.year, t.month, t.day,
                t.hour, t.minute, t.second);
  return text.data();
}

std::string http_date(std::int64_t unix_seconds) {
  static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto t = civil(unix_seconds);
  std::array<char, 40> text{};
  // Months count from 1 but the table from 0. Second 0 gives "Thu, 01 Jan 1970 00:00:00 GMT".
  std::snprintf(text.data(), text.size(), "%s, %02u %s %04d %02d:%02d:%02d GMT", kDays[t.weekday],
                t.day, kMonths[t.month - 1], t.year, t.hour, t.minute, t.second);
  return text.data();
}

}  // namespace pn::hosting
