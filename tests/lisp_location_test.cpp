// Where a page failed: the file, line and column of the failing form or of
// the reader, the includes that led there, as the location block gives them;
// the report's "In file" line; the warning for a redefined MIVO function.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "lisp_env.hpp"

namespace {

using mivo::testing::eval;
using mivo::testing::write_site_file;

using Files = std::vector<std::pair<std::string, std::string>>;

// The location block of the failure that building DIRECTORY/page.lisp
// signals, or "no failure".
std::string location_of(const std::string& directory) {
    // HANDLER-CASE unwinds the failed build before its clause runs, so the block must still be
    // obtainable once the page and its includes are no longer being evaluated. The two fallback
    // strings keep a build that succeeded apart from a failure for which failure-location-block
    // gives NIL.
    return eval("(handler-case (progn (mivo::inc-first \"" + directory +
                "/page.lisp\") \"no failure\")"
                "  (serious-condition (c) (or (mivo::failure-location-block c) \"no location\")))");
}

struct Case {
    const char* name;
    Files files;           // below the case's own directory; page.lisp is built
    // In the first table this may also be one of the words PAGE-ONLY, NAMES-A-FILE and
    // INCLUDE-CYCLE, for which the loop compares only part of the block. Other values are compared
    // whole, final newline included.
    std::string expected;  // the block, with D standing for the directory
};

// The search goes on behind the inserted text, so a replacement that contains FROM is not replaced
// again. FROM must not be empty: an empty string is found at every position, and the loop would
// not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// An include that has returned, or whose error was ignored, must leave no trace: the block then
// names page.lisp and has no "included from" line. Text that reads as nothing must not shift a
// position: with one parenthesis in a string and one in a comment before it, the failing form is
// still found at 2:22.
TEST(FailureLocation, NamesFileLineAndColumnOfTheFailingFormAndTheIncludes) {
    // Lines and columns count from 1. Two spaces before the ERROR form on the third line give 3:3,
    // and an unbound variable is placed at the variable itself, 11 spaces in, so 3:12. In the
    // dotted list case it is P that rejects the list, so the place is that of P, 2:7, and not that
    // of the CONS. Includes are listed innermost first. For a reader failure the first line gives
    // where reading stopped and the second where the form began.
    const Case cases[] = {
        {"error at top level",
         {{"page.lisp", "(echo \"x\")\n\n  (error \"boom\")\n"}},
         "mivo: D/page.lisp:3:3: boom\n"},
        {"unbound variable as an argument",
         {{"page.lisp", "(echo (html (head (title \"t\"))\n  (body (p \"a\"\n           page-titel))))\n"}},
         "mivo: D/page.lisp:3:12: The variable PAGE-TITEL is unbound.\n"},
        {"failing call deep in a tree",
         {{"page.lisp", "(echo (div (p \"a\") (p (b \"x\") (undefined-fn-1 1))))"}},
         "mivo: D/page.lisp:1:31: The function UNDEFINED-FN-1 is undefined.\n"},
        {"element given a dotted list",
         {{"page.lisp", "(echo \"a\")\n(echo (p (cons 1 2)))\n"}},
         "mivo: D/page.lisp:2:7: 2 is not of type LIST.\n"},
        {"failure after a comment and a string holding a parenthesis",
         {{"page.lisp", "; (error \"not this\")\n(echo \"(\" #| ( |# (p (error \"here\")))\n"}},
         "mivo: D/page.lisp:2:22: here\n"},
        {"variable inside a macro form",
         {{"page.lisp", "(tvar (title \"x\")\n  (echo (p title)\n        (p tilte)))\n"}},
         "mivo: D/page.lisp:3:12: The variable TILTE is unbound.\n"},
        {"failure in an include",
         {{"page.lisp", "(echo (html\n (body (inc \"part.lisp\"))))\n"},
          {"part.lisp", "(echo (p \"ok\"))\n(echo (p (error \"part fails\")))\n"}},
         "mivo: D/part.lisp:2:10: part fails\n  included from D/page.lisp:2:8\n"},
        {"includes of includes, one in a subdirectory",
         {{"page.lisp", "(echo \"a\")\n(echo (inc \"sub/middle.lisp\"))\n"},
          {"sub/middle.lisp", "(tvar (x 1)\n  (echo (p \"m\")\n        (inc \"inner.lisp\")))\n"},
          {"sub/inner.lisp", "\n\n(echo (missing-fn-2))\n"}},
         "mivo: D/sub/inner.lisp:3:7: The function MISSING-FN-2 is undefined.\n"
         "  included from D/sub/middle.lisp:3:9\n"
         "  included from D/page.lisp:2:7\n"},
        {"failure in the page after an include has returned",
         {{"page.lisp", "(echo (p (inc \"part.lisp\") (error \"after\")))\n"},
          {"part.lisp", "(echo \"x\" (b (cat 1 2)))\n"}},
         "mivo: D/page.lisp:1:28: after\n"},
        {"failure in the page after an include failed and was ignored",
         {{"page.lisp", "(echo (p (ignore-errors (inc \"part.lisp\")) (error \"after\")))\n"},
          {"part.lisp", "(echo \"x\" (b (cat 1 2)) (error \"part\"))\n"}},
         "mivo: D/page.lisp:1:44: after\n"},
        {"page that is not UTF-8", {{"page.lisp", "(echo \"caf\xe9\")\n"}}, "PAGE-ONLY"},
        {"variable after a conditional that reads nothing, inside a macro form",
         {{"page.lisp", "(let ((x 1))\n  (echo (p x #+no-such-feature y)\n        (p undefined-var-6)))\n"}},
         "mivo: D/page.lisp:3:12: The variable UNDEFINED-VAR-6 is unbound.\n"},
        {"forms that read as nothing before the failing one",
         {{"page.lisp",
           "#+no-such-feature (error \"not this\")\n(echo (p #-no-such-feature \"a\" #+no-such-feature x\n"
           "          (missing-fn-7)))\n"}},
         "mivo: D/page.lisp:3:11: The function MISSING-FN-7 is undefined.\n"},
        {"missing include", {{"page.lisp", "(echo\n (p (inc \"no-such-part.lisp\")))\n"}}, "NAMES-A-FILE"},
        {"include cycle",
         {{"page.lisp", "(echo (inc \"a.lisp\"))\n"}, {"a.lisp", "\n(echo (inc \"page.lisp\"))\n"}},
         "INCLUDE-CYCLE"},
        {"unfinished form at the end of a file",
         {{"page.lisp", "(echo \"a\")\n(echo (p \"unclosed\")"}},
         "mivo: D/page.lisp:2:21: The file ends inside a form.\n  the form began at D/page.lisp:2:1\n"},
        {"unfinished form in an include",
         {{"page.lisp", "(echo (inc \"part.lisp\"))\n"}, {"part.lisp", "(echo\n  (p \"x\"\n"}},
         "mivo: D/part.lisp:3:1: The file ends inside a form.\n  the form began at D/part.lisp:1:1\n"
         "  included from D/page.lisp:1:7\n"},
        {"unmatched close parenthesis",
         {{"page.lisp", "(echo \"a\"))\n"}},
         "mivo: D/page.lisp:1:11: Unmatched right parenthesis, #\\)\n  the form began at D/page.lisp:1:11\n"},
        {"bad # syntax",
         {{"page.lisp", "(echo \"a\")\n  (echo (p #<x>))\n"}},
         "mivo: D/page.lisp:2:13: The character < is not a valid dispatch macro character\n"
         "  the form began at D/page.lisp:2:3\n"},
        {"unknown package",
         {{"page.lisp", "(echo\n (no-such-package-3:f))\n"}},
         "mivo: D/page.lisp:2:21: There is no package with the name NO-SUCH-PACKAGE-3.\n"
         "  the form began at D/page.lisp:1:1\n"},
    };
    // The counter gives each case a directory of its own, location/0, location/1 and so on, so
    // that a part.lisp left by one case cannot be found by another.
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string directory = "location/" + std::to_string(number++);
        for (const auto& [name, text] : c.files) write_site_file(directory + "/" + name, text);
        const std::string block = location_of(directory);
        if (c.expected == "PAGE-ONLY") {
            // Calling rfind with position 0 can match only at the start, so this is a prefix test.
            // A colon and a space follow page.lisp directly: the file is named, but no line or
            // column is expected for it.
            EXPECT_EQ(block.rfind("mivo: " + directory + "/page.lisp: ", 0), 0u) << block;
        } else if (c.expected == "NAMES-A-FILE") {
            EXPECT_EQ(block.rfind("mivo: " + directory + "/page.lisp:2:5: ", 0), 0u) << block;
        } else if (c.expected == "INCLUDE-CYCLE") {
            // The INC that closes the cycle, in the file that calls it.
            EXPECT_EQ(block.rfind("mivo: " + directory + "/a.lisp:2:7: Include cycle: ", 0), 0u) << block;
            // page.lisp includes a.lisp, which includes page.lisp again; the first INC, at 1:7,
            // must still be listed as the way into a.lisp.
            EXPECT_NE(block.find("\n  included from " + directory + "/page.lisp:1:7\n"), std::string::npos) << block;
        } else {
            // For the first case D/page.lisp:3:3 becomes location/0/page.lisp:3:3. D/ must stand
            // for nothing but the directory in an expected text, as every occurrence is replaced.
            EXPECT_EQ(block, replace_all(c.expected, "D/", directory + "/"));
        }
    }
}

// A condition given to the debugger is never signalled: a build contains it
// (HANDLE-ALL) and it is located as a signalled one is.
TEST(FailureLocation, OfConditionsGivenToTheDebugger) {
    const Case cases[] = {
        {"break at top level", {{"page.lisp", "(echo \"x\")\n  (break \"stop\")\n"}}, "mivo: D/page.lisp:2:3: stop\n"},
        {"invoke-debugger in an element",
         {{"page.lisp",
           "(echo (p \"a\"\n  (invoke-debugger (make-condition 'simple-condition :format-control \"over\"))))\n"}},
         "mivo: D/page.lisp:2:3: over\n"},
        {"break in an include",
         {{"page.lisp", "(echo (html\n (body (inc \"part.lisp\"))))\n"},
          {"part.lisp", "(echo (p (break \"in part\")))\n"}},
         "mivo: D/part.lisp:1:10: in part\n  included from D/page.lisp:2:8\n"},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string directory = "location-debugger/" + std::to_string(number++);
        for (const auto& [name, text] : c.files) write_site_file(directory + "/" + name, text);
        // location_of cannot be used here, as its HANDLER-CASE sees signalled conditions only. The
        // last form of HANDLE-ALL refers to what was contained by the variable CONDITION.
        EXPECT_EQ(eval("(mivo::handle-all (progn (mivo::inc-first \"" + directory +
                       "/page.lisp\") \"no failure\")"
                       "  (or (mivo::failure-location-block condition) \"no location\"))"),
                  replace_all(c.expected, "D/", directory + "/"));
    }
}

TEST(FailureLocation, NoneForFailuresOutsideAPage) {
    EXPECT_EQ(eval("(handler-case (error \"not a page\")"
                   "  (error (c) (or (mivo::failure-location-block c) \"no location\")))"),
              "no location");
    // A page failed before; a later failure is still no page's.
    write_site_file("location-none/page.lisp", "(error \"page\")\n");
    // This page has to fail with a location for the next check to mean something: the error after
    // it must not pick up the place of an earlier failure in the same Lisp.
    EXPECT_NE(location_of("location-none"), "no location");
    EXPECT_EQ(eval("(handler-case (error \"later\")"
                   "  (error (c) (or (mivo::failure-location-block c) \"no location\")))"),
              "no location");
}

TEST(FailureLocation, ReportNamesTheFileOfTheFailureOrNone) {
    // A part that fails inside the page's own IGNORE-ERRORS, then the page
    // fails: the report names the page, not the part that was current last.
    write_site_file("location-report/page.lisp", "(ignore-errors (inc \"part.lisp\"))\n(error \"page fails\")\n");
    write_site_file("location-report/part.lisp", "(error \"part fails\")\n");
    const std::string report = eval(
        "(handler-case (mivo::inc-first \"location-report/page.lisp\")"
        "  (error (c) (mivo::condition-report c)))");
    // The report gives the full path below site(), whereas the location block gives the path from
    // the site directory.
    EXPECT_EQ(report.rfind("\n;;; In file " + (mivo::testing::site() / "location-report/page.lisp").string() + "\n", 0),
              0u)
        << report;
    // Outside a page there is no such line: after the first newline the report goes straight on
    // with #<, as an unreadable object prints.
    EXPECT_EQ(eval("(handler-case (error \"no page\") (error (c) (subseq (mivo::condition-report c) 0 3)))"), "\n#<");
}

TEST(FailureLocation, ReaderReportNamesTheFile) {
    write_site_file("location-reader/page.lisp", "(echo\n  (p \"x\")");
    const std::string report = eval(
        "(handler-case (mivo::inc-first \"location-reader/page.lisp\")"
        "  (end-of-file (c) (princ-to-string c)))");
    EXPECT_EQ(report, "Unexpected end of file in " + (mivo::testing::site() / "location-reader/page.lisp").string() +
                          ", line 2, column 10: the form that began at line 1, column 1 is not finished.");
}

// The block ends in a newline, which a header value must not contain; it arrives as %0A. Letters
// outside ASCII are encoded byte by byte in UTF-8, so é gives %C3%A9 in the file name and in the
// message alike.
TEST(FailureLocation, HeaderValueIsTheBlockPercentEncoded) {
    write_site_file("location-header/pagé.lisp", "(echo (p (error \"raté (1)\")))\n");
    EXPECT_EQ(eval("(handler-case (mivo::inc-first \"location-header/pagé.lisp\")"
                   "  (error (c) (mivo::failure-location-header c)))"),
              "mivo%3A%20location-header%2Fpag%C3%A9.lisp%3A1%3A10%3A%20rat%C3%A9%20(1)%0A");
}

// Two of the four definitions are expected to warn; bold-text-4 is not, although its name lies in
// the package MIVO. The new STRONG and STRCAT stay in force after this page, so a definition here
// that behaved differently would reach whatever the same Lisp evaluates next.
TEST(FailureLocation, RedefiningAMivoFunctionWarnsOnceWithFileLineAndName) {
    write_site_file("location-redefine/page.lisp",
                    "(echo \"a\")\n"
                    "  (defun mivo::bold-text-4 () 1)\n"
                    "(def-elem strong :desc \"Define important text.\")\n"
                    "(defmacro strcat (&rest forms) \"A macro shortcut to concatenate strings.\"\n"
                    "  `(concatenate 'string ,@forms))\n"
                    "(defun own-function-5 () 2)\n");
    // Binding *error-output* around the build collects the warnings as text. The string must be
    // taken inside the LET, because outside it the variable names the former stream again.
    const std::string warnings = eval(
        "(let ((*error-output* (make-string-output-stream)))"
        "  (mivo::inc-first \"location-redefine/page.lisp\")"
        "  (get-output-stream-string *error-output*))");
    EXPECT_EQ(warnings,
              "mivo: location-redefine/page.lisp:3:1: warning: redefines STRONG, a function of MIVO; "
              "pages built after this one see the new definition.\n"
              "mivo: location-redefine/page.lisp:4:1: warning: redefines STRCAT, a macro of MIVO; "
              "pages built after this one see the new definition.\n");
}

}  // namespace
