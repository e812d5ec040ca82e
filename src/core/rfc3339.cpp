/*
 * Converts between RFC 3339 text and UTC moments. Parsing walks the text once with a shared
 * position that digits and expect advance, then checks the ranges, and only then builds the time
 * and takes the offset off. Formatting splits a moment into calendar fields with fields_of and
 * writes them with pad; format_rfc3339_utc uses format_utc for the part up to the seconds.
 */
#include "core/rfc3339.hpp"

#include <cstdint>
#include <string>

namespace pn {

namespace {

using namespace std::chrono;

struct Fields {
  int year;
  unsigned month, day;
  std::int64_t hour, minute, second, nanos;
};

// Rounding down to the day, not toward zero, keeps the time within the day non-negative before
// 1970: one nanosecond before the epoch gives 1969-12-31 with 23:59:59 and 999999999 nanoseconds.
Fields fields_of(UtcTime time) {
  const auto day = floor<days>(time);
  const year_month_day date(day);
  const auto within = time - day;
  const auto secs = duration_cast<seconds>(within).count();
  return {static_cast<int>(date.year()),
          static_cast<unsigned>(date.month()),
          static_cast<unsigned>(date.day()),
          secs / 3600,
          secs / 60 % 60,
          secs % 60,
          (within - seconds(secs)).count()};
}

// The sign does not count toward the width: -5 at width 4 becomes "-0005".
void pad(std::string& out, std::int64_t value, std::size_t width) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  if (value < 0) out.push_back('-');
  if (digits.size() < width) out.append(width - digits.size(), '0');
  out += digits;
}

// Reads exactly `count` digits at `at`, moving past them.
std::optional<int> digits(std::string_view text, std::size_t& at, std::size_t count) {
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[at + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  at += count;
  return value;
}

bool expect(std::string_view text, std::size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

}  // namespace

std::optional<UtcTime> parse_rfc3339(std::string_view text) {
  std::size_t at = 0;
  const auto year = digits(text, at, 4);
  if (!year || !expect(text, at, '-')) return std::nullopt;
  const auto month = digits(text, at, 2);
  if (!month || !expect(text, at, '-')) return std::nullopt;
  const auto day = digits(text, at, 2);
  if (!day || at >= text.size() || (text[at] != 'T' && text[at] != 't' && text[at] != ' ')) {
    return std::nullopt;
  }
  ++at;
  const auto hour = digits(text, at, 2);
  if (!hour || !expect(text, at, ':')) return std::nullopt;
  const auto minute = digits(text, at, 2);
  if (!minute || !expect(text, at, ':')) return std::nullopt;
  const auto second = digits(text, at, 2);
  if (!second) return std::nullopt;

  std::int64_t nanos = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    std::size_t count = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      // Digits after the ninth are counted and skipped but not added, which cuts the fraction to
      // nanoseconds and keeps the number from overflowing.
      if (count < 9) nanos = nanos * 10 + (text[at] - '0');
      ++count;
      ++at;
    }
    if (count == 0) return std::nullopt;
    // Scales a short fraction up to nanoseconds: ".25" leaves 25 with a count of 2, and seven more
    // factors of ten make 250000000.
    for (std::size_t i = count; i < 9; ++i) nanos *= 10;
  }

  std::int64_t offset_minutes = 0;
  if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    ++at;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    const int sign = text[at] == '-' ? -1 : 1;
    ++at;
    const auto offset_hours = digits(text, at, 2);
    if (!offset_hours || !expect(text, at, ':')) return std::nullopt;
    const auto offset_mins = digits(text, at, 2);
    if (!offset_mins || *offset_hours > 23 || *offset_mins > 59) return std::nullopt;
    // The offset is how far local time is ahead of UTC, so it is subtracted at the end: 12:00 at
    // "+02:00" gives 120 minutes and the moment 10:00 UTC.
    offset_minutes = sign * (*offset_hours * 60 + *offset_mins);
  } else {
    return std::nullopt;
  }
  // Anything left after the offset, even a space, makes the whole text invalid.
  if (at != text.size()) return std::nullopt;

  const year_month_day date{std::chrono::year(*year),
                            std::chrono::month(static_cast<unsigned>(*month)),
                            std::chrono::day(static_cast<unsigned>(*day))};
  // ok() refuses days the month does not have, such as 30 February. A second of 60 is refused as
  // well, so leap seconds are not read.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  const auto day_number = sys_days(date).time_since_epoch().count();
  // This has to come before the conversion to UtcTime: a year such as 9999 is fine as a day count
  // but overflows 64 bits of nanoseconds.
  if (day_number < kFirstUtcDay || day_number > kLastUtcDay) return std::nullopt;
  return UtcTime(sys_days(date)) + hours(*hour) + minutes(*minute) + seconds(*second) +
         nanoseconds(nanos) - minutes(offset_minutes);
}

std::string format_rfc3339_utc(UtcTime time) {
  const Fields f = fields_of(time);
  std::string out = format_utc(time, "%Y-%m-%dT%H:%M:%S");
  // Picks the shortest of the three widths that loses nothing: 250000000 gives ".250", 250500000
  // gives ".250500", and 1 gives ".000000001".
  if (f.nanos != 0) {
    out.push_back('.');
    if (f.nanos % 1000000 == 0) {
      pad(out, f.nanos / 1000000, 3);
    } else if (f.nanos % 1000 == 0) {
      pad(out, f.nanos / 1000, 6);
    } else {
      pad(out, f.nanos, 9);
    }
  }
  return out + "+00:00";
}

std::string format_utc(UtcTime time, std::string_view pattern) {
  const Fields f = fields_of(time);
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // A percent sign at the very end has no letter after it and is copied like plain text.
    if (pattern[i] != '%' || i + 1 == pattern.size()) {
      out.push_back(pattern[i]);
      continue;
    }
    switch (pattern[++i]) {
      case 'Y':
        pad(out, f.year, 4);
        break;
      case 'm':
        pad(out, f.month, 2);
        break;
      case 'd':
        pad(out, f.day, 2);
        break;
      case 'H':
        pad(out, f.hour, 2);
        break;
      case 'M':
        pad(out, f.minute, 2);
        break;
      case 'S':
        pad(out, f.second, 2);
        break;
      case '%':
        out.push_back('%');
        break;
      default:
        // The index already stands on the unknown letter, so both characters are put back.
        out.push_back('%');
        out.push_back(pattern[i]);
    }
  }
  return out;
}

}  // namespace pn
