// The natives of the HTTP date (mivo::natives::date), for page code: the
// server's own date text and the names of days and months.
#include <cstdio>
#include <string>

#include "http/http-date.hpp"
#include "lisp/bridge.hpp"

namespace mivo {

namespace {

struct DateText {
    char text[64];
};

DateText date_text(std::int64_t universal_time) {
    DateText result{};
    std::snprintf(result.text, sizeof result.text, "%s", get_gmt_datestring(universal_time).c_str());
    return result;
}

// (get-gmt-datestring &optional universal-time) => the HTTP date.
cl_object native_gmt_datestring(lisp::Optional time) {
    const cl_env_ptr env = ecl_process_env();
    std::int64_t universal_time = 0;
    if (!time.supplied) {
        universal_time = current_universal_time();
    } else {
        universal_time = lisp::check_fixnum("GET-GMT-DATESTRING", 1, time.value);
    }
    const DateText date = lisp::without_interrupts([&] { return date_text(universal_time); });
    ecl_return1(env, ecl_make_simple_base_string(date.text, -1));
}

// (%date-names) => a list of the seven day names, from Monday, and the
// twelve month names.
cl_object native_date_names() {
    const cl_env_ptr env = ecl_process_env();
    cl_object days = ECL_NIL;
    cl_object months = ECL_NIL;
    for (auto day = day_names.rbegin(); day != day_names.rend(); ++day) {
        days = ecl_cons(ecl_make_constant_base_string(*day, -1), days);
    }
    for (auto month = month_names.rbegin(); month != month_names.rend(); ++month) {
        months = ecl_cons(ecl_make_constant_base_string(*month, -1), months);
    }
    ecl_return1(env, cl_list(2, days, months));
}

const lisp::Native date_natives[] = {
    lisp::native<"GET-GMT-DATESTRING", native_gmt_datestring>(
        "Return the date and time UNIVERSAL-TIME (by default now) as HTTP writes\n"
        "it, in Greenwich Mean Time, as a string.\n"
        "  (get-gmt-datestring 4006917000) => \"Tue, 22 Dec 2026 08:30:00 GMT\""),
    lisp::native<"%DATE-NAMES", native_date_names>(),
};

}  // namespace

namespace natives {

extern const lisp::NativeTable date;
const lisp::NativeTable date = date_natives;

}  // namespace natives

}  // namespace mivo
