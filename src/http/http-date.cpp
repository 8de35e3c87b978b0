/*
 * Converts HTTP dates to universal time, the seconds since 1900-01-01 00:00 GMT, and back. Parsing
 * tries three text forms in turn; each reader runs a DateScanner through the text and checks the
 * outcome once at the end. Ranges are checked afterwards, on whichever form matched. Both
 * directions pass through day counts relative to 1970, so the offset between the two epochs is
 * added or taken off around the calendar functions.
 */
#include "http/http-date.hpp"

#include <array>
#include <chrono>
#include <cstdio>

namespace mivo {
namespace {

constexpr std::int64_t seconds_per_day = 86400;
// Days from 1900-01-01 to 1970-01-01: 70 years with 17 leap days.
constexpr std::int64_t days_1900_to_1970 = 25567;

// C++ division truncates toward zero, so one is taken off when the signs differ and a remainder is
// left: floor_div(-1, 7) is 0 - 1 = -1.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// For a positive divisor the result lies in 0 to b - 1, also for negative input: floor_mod(-1, 7)
// is 6.
std::int64_t floor_mod(std::int64_t a, std::int64_t b) { return a - floor_div(a, b) * b; }

struct CivilDate {
    std::int64_t year;
    int month;  // 1..12
    int day;    // 1..31
};

// Proleptic Gregorian date of a day count relative to 1970-01-01
// (H. Hinnant's civil_from_days).
CivilDate civil_from_days(std::int64_t days) {
    // Moves day 0 to 0000-03-01. With years starting in March, the leap day is the last day of its
    // year and shifts no month.
    days += 719468;
    // The calendar repeats every 400 years, which are 146097 days.
    const std::int64_t era = floor_div(days, 146097);
    const std::int64_t day_of_era = days - era * 146097;
    // Takes out the leap days gone by, so that dividing by 365 gives the year. For 1970-01-01
    // day_of_era is 135080, and (135080 - 92 + 3 - 0) / 365 = 369.
    const std::int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const std::int64_t shifted_month = (5 * day_of_year + 2) / 153;  // March = 0
    const int day = static_cast<int>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
    const int month = static_cast<int>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
    // January and February close the March-based year, so they belong to the next calendar year:
    // 369 + 4 * 400 + 1 = 1970 for January 1970.
    const std::int64_t year = year_of_era + era * 400 + (month <= 2);
    return {year, month, day};
}

// Days from 1970-01-01 to a proleptic Gregorian date (days_from_civil).
std::int64_t days_from_civil(std::int64_t year, int month, int day) {
    year -= month <= 2;
    const std::int64_t era = floor_div(year, 400);
    const std::int64_t year_of_era = year - era * 400;
    // (153 * m + 2) / 5 is the number of days before month m counted from March: 0 for March, 31
    // for April, 337 for February.
    const std::int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

bool is_leap_year(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(std::int64_t year, int month) {
    constexpr std::array<int, 12> lengths = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : lengths[static_cast<std::size_t>(month - 1)];
}

constexpr std::array<const char*, 7> long_day_names = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                       "Friday", "Saturday", "Sunday"};

// Reads the fields of a date from left to right; every read fails once one
// has failed.
class DateScanner {
  public:
    explicit DateScanner(std::string_view text) : text_(text) {}

    bool ok() const { return ok_; }
    bool at_end() const { return ok_ && text_.empty(); }

    // A mismatch consumes nothing but marks the scan as failed for good.
    void literal(std::string_view expected) {
        if (ok_ && text_.starts_with(expected)) {
            text_.remove_prefix(expected.size());
        } else {
            ok_ = false;
        }
    }

    // Exactly DIGITS decimal digits; a leading space stands for a zero when
    // SPACE_PADDED (asctime's day of the month).
    int number(std::size_t digits, bool space_padded = false) {
        int value = 0;
        for (std::size_t i = 0; i < digits; ++i) {
            // The 'x' stands for a missing character, after an earlier failure or past the end of
            // the text, and is rejected below like any other non-digit.
            const char c = ok_ && i < text_.size() ? text_[i] : 'x';
            if (c >= '0' && c <= '9') {
                value = value * 10 + (c - '0');
            } else if (!(c == ' ' && space_padded && i + 1 < digits)) {
                ok_ = false;
                return 0;
            }
        }
        // Reached when all DIGITS positions held a character, so the text is long enough for the
        // removal.
        text_.remove_prefix(digits);
        return value;
    }

    // The index of the name in NAMES that comes next.
    template <std::size_t N>
    int name(const std::array<const char*, N>& names) {
        for (std::size_t i = 0; ok_ && i < N; ++i) {
            if (text_.starts_with(names[i])) {
                text_.remove_prefix(std::string_view(names[i]).size());
                return static_cast<int>(i);
            }
        }
        ok_ = false;
        return 0;
    }

  private:
    std::string_view text_;
    bool ok_ = true;
};

struct DateFields {
    std::int64_t year = 0;
    int month = 0;  // 0..11 as read; checked below
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

void read_time(DateScanner& scan, DateFields& fields) {
    fields.hour = scan.number(2);
    scan.literal(":");
    fields.minute = scan.number(2);
    scan.literal(":");
    fields.second = scan.number(2);
}

std::optional<DateFields> read_imf_fixdate(std::string_view text) {
    DateScanner scan(text);
    DateFields fields;
    // The name must be in the list, but its index is dropped: the weekday is not compared with the
    // date.
    scan.name(day_names);
    scan.literal(", ");
    fields.day = scan.number(2);
    scan.literal(" ");
    fields.month = scan.name(month_names);
    scan.literal(" ");
    fields.year = scan.number(4);
    scan.literal(" ");
    read_time(scan, fields);
    scan.literal(" GMT");
    if (!scan.at_end()) return std::nullopt;
    return fields;
}

std::optional<DateFields> read_rfc850_date(std::string_view text, std::int64_t now) {
    DateScanner scan(text);
    DateFields fields;
    scan.name(long_day_names);
    scan.literal(", ");
    fields.day = scan.number(2);
    scan.literal("-");
    fields.month = scan.name(month_names);
    scan.literal("-");
    const int two_digits = scan.number(2);
    scan.literal(" ");
    read_time(scan, fields);
    scan.literal(" GMT");
    if (!scan.at_end()) return std::nullopt;
    // now is a universal time, hence the change from days since 1900 to days since 1970.
    const std::int64_t this_year = civil_from_days(floor_div(now, seconds_per_day) - days_1900_to_1970).year;
    fields.year = this_year - floor_mod(this_year, 100) + two_digits;
    // The two digits are first put in the current century, then moved back if that lies over 50
    // years ahead. In 2024, 74 stays 2074, while 94 gives 2094 and becomes 1994.
    if (fields.year > this_year + 50) fields.year -= 100;
    return fields;
}

std::optional<DateFields> read_asctime_date(std::string_view text) {
    DateScanner scan(text);
    DateFields fields;
    scan.name(day_names);
    scan.literal(" ");
    fields.month = scan.name(month_names);
    scan.literal(" ");
    // asctime pads the day with a space, as in "Nov  6", so the padded form is accepted here.
    fields.day = scan.number(2, true);
    scan.literal(" ");
    read_time(scan, fields);
    scan.literal(" ");
    fields.year = scan.number(4);
    if (!scan.at_end()) return std::nullopt;
    return fields;
}

}  // namespace

// The order of attempts does not affect the result, since the forms differ in their separators: a
// space or a hyphen after the day, or no comma after the weekday. Just the RFC 850 form uses now,
// to complete its two-digit year.
std::optional<std::int64_t> parse_http_date(std::string_view text, std::int64_t now) {
    std::optional<DateFields> fields = read_imf_fixdate(text);
    if (!fields) fields = read_rfc850_date(text, now);
    if (!fields) fields = read_asctime_date(text);
    if (!fields) return std::nullopt;
    const int month = fields->month + 1;
    // The scanner yields no negative numbers, so the time fields need upper bounds alone. Second
    // 60 admits a leap second, which the sum below counts as the first second of the next minute.
    if (fields->day < 1 || fields->day > days_in_month(fields->year, month) || fields->hour > 23 ||
        fields->minute > 59 || fields->second > 60) {
        return std::nullopt;
    }
    // 1970-01-01 gives 0 + 25567 days, or 2208988800 seconds at midnight.
    const std::int64_t days = days_from_civil(fields->year, month, fields->day) + days_1900_to_1970;
    return days * seconds_per_day + fields->hour * 3600 + fields->minute * 60 + fields->second;
}

std::string get_gmt_datestring(std::int64_t universal_time) {
    // Rounding down keeps the second of the day in 0 to 86399 for times before 1900 too: -1 is day
    // -1, second 86399.
    const std::int64_t days_since_1900 = floor_div(universal_time, seconds_per_day);
    const std::int64_t second_of_day = floor_mod(universal_time, seconds_per_day);
    // 1900-01-01 was a Monday, index 0 of day_names.
    const auto weekday = static_cast<std::size_t>(floor_mod(days_since_1900, 7));
    const CivilDate date = civil_from_days(days_since_1900 - days_1900_to_1970);

    char text[64];
    const int length = std::snprintf(text, sizeof text, "%s, %02d %s %lld %02d:%02d:%02d GMT", day_names[weekday],
                                     date.day, month_names[static_cast<std::size_t>(date.month - 1)],
                                     static_cast<long long>(date.year), static_cast<int>(second_of_day / 3600),
                                     static_cast<int>(second_of_day / 60 % 60), static_cast<int>(second_of_day % 60));
    return std::string(text, static_cast<std::size_t>(length));
}

std::int64_t current_universal_time() {
    const auto since_unix_epoch = std::chrono::system_clock::now().time_since_epoch();
    // floor rounds toward the past, so a clock before 1970 also yields the second already begun.
    return std::chrono::floor<std::chrono::seconds>(since_unix_epoch).count() + unix_epoch_universal_time;
}

std::string current_gmt_datestring() { return get_gmt_datestring(current_universal_time()); }

}  // namespace mivo
