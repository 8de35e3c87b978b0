// The server's helpers that page code can call: the HTTP date, the listen
// address lookup and the index page test.
#include <gtest/gtest.h>

#include "lisp_env.hpp"

namespace {

using mivo::testing::eval;
using mivo::testing::signals;

// Universal time counts seconds from the start of 1900 in GMT, and encode-universal-time takes
// second, minute, hour, day, month, year and zone, so 5 4 3 2 1 2026 0 is 03:04:05 on 2 January.
// The explicit zone 0 keeps the results independent of the machine's own zone. Without an argument
// only the length, 29 characters, is compared.
TEST(ServerHelpers, HttpDateOfUniversalTimes) {
    struct Case {
        const char* form;
        const char* expected;
    } cases[] = {
        {"(get-gmt-datestring 2993100577)", "Sun, 06 Nov 1994 08:49:37 GMT"},
        {"(get-gmt-datestring (encode-universal-time 5 4 3 2 1 2026 0))", "Fri, 02 Jan 2026 03:04:05 GMT"},
        {"(get-gmt-datestring (encode-universal-time 59 59 23 31 12 2026 0))", "Thu, 31 Dec 2026 23:59:59 GMT"},
        {"(get-gmt-datestring (encode-universal-time 0 0 0 1 5 2000 0))", "Mon, 01 May 2000 00:00:00 GMT"},
        {"(get-gmt-datestring (encode-universal-time 0 0 12 15 6 2024 0))", "Sat, 15 Jun 2024 12:00:00 GMT"},
        {"(length (get-gmt-datestring))", "29"},
        {"(list (aref mivo::+day-names+ 0) (aref mivo::+month-names+ 11))", "(MIVO::MON MIVO::DEC)"},
    };
    for (const Case& c : cases) EXPECT_EQ(eval(c.form), c.expected) << c.form;
    EXPECT_TRUE(signals("(get-gmt-datestring \"now\")", "type-error"));
}

// The eq form requires the very vector passed in to come back, so an equal copy would fail.
TEST(ServerHelpers, ListenAddressLookup) {
    struct Case {
        const char* form;
        const char* expected;
    } cases[] = {
        {"(nslookup :any)", "#(0 0 0 0)"},
        {"(let ((v (vector 10 0 0 1))) (eq (nslookup v) v))", "T"},
        {"(nslookup \"localhost\")", "#(127 0 0 1)"},
        {"(nslookup \"127.0.0.1\")", "#(127 0 0 1)"},
    };
    for (const Case& c : cases) EXPECT_EQ(eval(c.form), c.expected) << c.form;
    // The .invalid top-level domain is reserved and has no hosts, so the lookup has to fail.
    EXPECT_TRUE(signals("(nslookup \"no-such-host.invalid\")", "mivo::host-not-found-error"));
}

TEST(ServerHelpers, IndexPageOfADirectory) {
    mivo::testing::write_site_file("helpers/with/index.html", "home");
    mivo::testing::write_site_file("helpers/without/other.html", "x");
    EXPECT_EQ(eval("(namestring (index-p \"helpers/with/\"))"),
              (mivo::testing::site() / "helpers/with/index.html").string());
    // This directory exists and holds a file, so NIL comes from the lack of an index page.
    EXPECT_EQ(eval("(index-p \"helpers/without/\")"), "NIL");
}

}  // namespace
