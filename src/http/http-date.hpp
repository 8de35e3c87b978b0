#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mivo {

// Seconds between 1900-01-01 (the universal-time epoch) and 1970-01-01.
inline constexpr std::int64_t unix_epoch_universal_time = 2208988800;

// The names an HTTP date is written with; index 0 is Monday and January.
inline constexpr std::array<const char*, 7> day_names = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
inline constexpr std::array<const char*, 12> month_names = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The HTTP date (IMF-fixdate) of a universal time: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string get_gmt_datestring(std::int64_t universal_time);

// The universal time of an HTTP date in any of the three forms a recipient
// must accept: "Sun, 06 Nov 1994 08:49:37 GMT", the obsolete
// "Sunday, 06-Nov-94 08:49:37 GMT" and asctime's "Sun Nov  6 08:49:37 1994".
// A two-digit year is the latest year with those digits that is not more than
// 50 years after NOW. nullopt for anything else, a day the month does not
// have included; the weekday name must be one but is not checked against the
// date.
std::optional<std::int64_t> parse_http_date(std::string_view text, std::int64_t now);

// The clock's current time as a universal time in whole seconds.
std::int64_t current_universal_time();

// get_gmt_datestring of the current time.
std::string current_gmt_datestring();

}  // namespace mivo
