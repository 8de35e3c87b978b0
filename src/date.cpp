/*
 * Formats a count of seconds since 1900-01-01 as a GMT date string and reads the system clock in
 * that same count. The count is split into whole days and a second of the day; the days give the
 * weekday directly and, once shifted to 1970, the calendar date. Division rounds down throughout,
 * so times before either epoch work as well.
 */
#include "date.hpp"

#include <array>
#include <chrono>
#include <cstdio>

namespace mivo {
namespace {

constexpr std::int64_t seconds_per_day = 86400;
// Days from 1900-01-01 to 1970-01-01: 70 years with 17 leap days.
constexpr std::int64_t days_1900_to_1970 = 25567;

// C++ division truncates towards zero, so an inexact quotient with operands of unlike sign is
// lowered by one: -1 / 86400 gives -1, not 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// For a positive B the result lies in 0 to B-1, which lets it serve as an array index; -1 modulo
// 86400 is 86399, or 23:59:59.
std::int64_t floor_mod(std::int64_t a, std::int64_t b) { return a - floor_div(a, b) * b; }

struct CivilDate {
  std::int64_t year;
  int month;  // 1..12
  int day;    // 1..31
};

// Proleptic Gregorian date of a day count relative to 1970-01-01
// (H. Hinnant's civil_from_days).
CivilDate civil_from_days(std::int64_t days) {
  // Counts from 0000-03-01 instead, so that a leap day ends its year. Day 0 becomes 719468: era 4,
  // year 369 of it, day 306, shifted month 10, hence 1970-01-01.
  days += 719468;
  const std::int64_t era = floor_div(days, 146097);
  const std::int64_t day_of_era = days - era * 146097;
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t shifted_month = (5 * day_of_year + 2) / 153;  // March = 0
  const int day = static_cast<int>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  const int month = static_cast<int>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  // January and February belong to the shifted year begun the March before, so they add one.
  const std::int64_t year = year_of_era + era * 400 + (month <= 2);
  return {year, month, day};
}

}  // namespace

// For example 86400 is day 1, second 0: weekday index 1, 1900-01-02 at 00:00:00.
std::string get_gmt_datestring(std::int64_t universal_time) {
  const std::int64_t days_since_1900 = floor_div(universal_time, seconds_per_day);
  const std::int64_t second_of_day = floor_mod(universal_time, seconds_per_day);
  // 1900-01-01 was a Monday, index 0 of day_names.
  const auto weekday = static_cast<std::size_t>(floor_mod(days_since_1900, 7));
  const CivilDate date = civil_from_days(days_since_1900 - days_1900_to_1970);

  char text[64];
  // The returned length becomes the string's size, so the text must fit the buffer.
  const int length = std::snprintf(
      text, sizeof text, "%s, %02d %s %lld %02d:%02d:%02d GMT", day_names[weekday], date.day,
      month_names[static_cast<std::size_t>(date.month - 1)], static_cast<long long>(date.year),
      static_cast<int>(second_of_day / 3600), static_cast<int>(second_of_day / 60 % 60),
      static_cast<int>(second_of_day % 60));
  return std::string(text, static_cast<std::size_t>(length));
}

std::int64_t current_universal_time() {
  const auto since_unix_epoch = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::floor<std::chrono::seconds>(since_unix_epoch).count() +
         unix_epoch_universal_time;
}

std::string current_gmt_datestring() { return get_gmt_datestring(current_universal_time()); }

}  // namespace mivo
