/*
 * Gives Lisp two functions, one that formats an HTTP date and one that resolves a host name to
 * IPv4 octets. Each native runs its C++ work in a helper under without_interrupts, and the helper
 * returns a plain struct of fixed arrays. ECL leaves a function by a non-local jump that skips C++
 * destructors, so no std::string may be alive in a native when it allocates Lisp objects or
 * signals.
 */
#include "static-http-natives.hpp"

#include <cstdio>
#include <string>

#include "bridge.hpp"
#include "date.hpp"
#include "listener.hpp"

namespace mivo {

namespace {

struct DateText {
    char text[64];
};

// The std::string dies inside this call; a date such as the docstring's takes 29 characters, well
// within the 64.
DateText date_text(std::int64_t universal_time) {
    DateText result{};
    std::snprintf(result.text, sizeof result.text, "%s", get_gmt_datestring(universal_time).c_str());
    return result;
}

// (get-gmt-datestring &optional universal-time) => the HTTP date.
cl_object native_gmt_datestring(cl_narg narg, ...) {
    const cl_env_ptr env = ecl_process_env();
    ecl_va_list args;
    ecl_va_start(args, narg, narg, 0);
    const cl_object time = narg > 0 ? ecl_va_arg(args) : ECL_NIL;
    ecl_va_end(args);
    if (narg > 1) FEwrong_num_arguments(lisp::symbol("MIVO", "GET-GMT-DATESTRING"));
    std::int64_t universal_time = 0;
    if (narg == 0) {
        // Only an omitted argument means now; an explicit NIL is no fixnum and signals the type
        // error below, as a bignum does.
        universal_time = current_universal_time();
    } else if (ECL_FIXNUMP(time)) {
        universal_time = ecl_fixnum(time);
    } else {
        FEwrong_type_nth_arg(lisp::symbol("MIVO", "GET-GMT-DATESTRING"), 1, time,
                             lisp::symbol("CL", "FIXNUM"));
    }
    const DateText date = lisp::without_interrupts([&] { return date_text(universal_time); });
    ecl_return1(env, ecl_make_simple_base_string(date.text, -1));
}

// When found is false, error holds the reason, cut to 255 characters and a terminating NUL.
struct Lookup {
    bool found = false;
    std::uint8_t address[4] = {};
    char error[256] = {};
};

Lookup lookup(cl_object name) {
    Lookup result;
    std::string text;
    std::string error;
    if (!lisp::to_utf8(name, text)) {
        std::snprintf(result.error, sizeof result.error, "the host name is not a string");
        return result;
    }
    const auto address = http::lookup_host(text, error);
    if (!address) {
        std::snprintf(result.error, sizeof result.error, "%s", error.c_str());
        return result;
    }
    result.found = true;
    for (int i = 0; i < 4; ++i) result.address[i] = (*address)[i];
    return result;
}

// (%resolve-host name) => a vector of four octets, or the reason as a string.
cl_object native_resolve_host(cl_object name) {
    const cl_env_ptr env = ecl_process_env();
    const Lookup found = lisp::without_interrupts([&] { return lookup(name); });
    if (!found.found) ecl_return1(env, ecl_make_simple_base_string(found.error, -1));
    ecl_return1(env, cl_vector(4, ecl_make_fixnum(found.address[0]), ecl_make_fixnum(found.address[1]),
                               ecl_make_fixnum(found.address[2]), ecl_make_fixnum(found.address[3])));
}

}  // namespace

void define_date_natives() {
    static const lisp::Native natives[] = {
        {"GET-GMT-DATESTRING", reinterpret_cast<void*>(native_gmt_datestring), 0, true,
         "Return current Greenwich Mean Time as a human-readable string, in the\n"
         "format preferred by HTTP, e.g. Sun, 06 Nov 1994 08:49:37 GMT"},
    };
    lisp::define_natives(natives);
}

void define_static_http_natives() {
    static const lisp::Native natives[] = {
        {"%RESOLVE-HOST", reinterpret_cast<void*>(native_resolve_host), 1, false, nullptr},
    };
    lisp::define_natives(natives);
}

}  // namespace mivo
