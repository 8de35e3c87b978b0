// The contained call: every way a call into Lisp can end comes back as an
// outcome, and the process goes on; natives defined from their C++ type.
#include <gc/gc.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "lisp/bridge.hpp"
#include "lisp_env.hpp"

namespace {

using mivo::lisp::Outcome;

// Throws out of a native, as a failed allocation or a bad argument would.
cl_object throwing_native(cl_object message) {
    // The text is copied into a C++ string before the throw, so the exception owns its message.
    // The prefix shows up in the report: the argument "why" must come back as "thrown: why".
    std::string text;
    mivo::lisp::to_utf8(message, text);
    throw std::runtime_error("thrown: " + text);
}

// Throws inside a region without interrupts.
cl_object throwing_without_interrupts() {
    // The body only throws, so the lambda has to name a result type itself. The return below would
    // be reached only if the exception did not leave the region, and then the row that expects
    // SIMPLE-ERROR would fail.
    mivo::lisp::without_interrupts([]() -> int { throw std::length_error("no room"); });
    ecl_return1(ecl_process_env(), ECL_NIL);
}

// Signals a Lisp error inside a region without interrupts.
cl_object signalling_without_interrupts() {
    // FEerror signals through Lisp's condition system and does not return. This is the way out of
    // the region that is no C++ exception, so the region has to restore its state for both.
    mivo::lisp::without_interrupts([]() -> int { FEerror("signalled inside", 0); });
    ecl_return1(ecl_process_env(), ECL_NIL);
}

// Reads the flag in the calling thread's own environment, so it must be called on the thread that
// left the region.
cl_object interrupts_disabled() {
    ecl_return1(ecl_process_env(), ecl_process_env()->disable_interrupts ? ECL_T : ECL_NIL);
}

// (%test-arguments a &optional b c) => (a b-or-:none c-or-:none).
cl_object arguments_native(cl_object a, mivo::lisp::Optional b, mivo::lisp::Optional c) {
    // An argument that was left out becomes :NONE, which keeps it apart from a NIL that was
    // passed: (1 nil) gives (1 NIL :NONE). The value alone could not show the difference.
    const cl_object none = ecl_make_keyword("NONE");
    ecl_return1(ecl_process_env(), cl_list(3, a, b.supplied ? b.value : none, c.supplied ? c.value : none));
}

// The function is a template argument, so its C++ parameter list decides how many arguments Lisp
// may pass. The tests reach these as mivo::%test-..., so a name changed here must be changed in
// their forms too.
const mivo::lisp::Native test_natives[] = {
    mivo::lisp::native<"%TEST-THROW", throwing_native>("Throws a C++ exception."),
    mivo::lisp::native<"%TEST-THROW-WITHOUT-INTERRUPTS", throwing_without_interrupts>(),
    mivo::lisp::native<"%TEST-SIGNAL-WITHOUT-INTERRUPTS", signalling_without_interrupts>(),
    mivo::lisp::native<"%TEST-INTERRUPTS-DISABLED-P", interrupts_disabled>(),
    mivo::lisp::native<"%TEST-ARGUMENTS", arguments_native>(),
};

class ContainedCall : public ::testing::Test {
  protected:
    // Runs once, before the first test of the suite. The tests share these definitions and must
    // not redefine them.
    static void SetUpTestSuite() { ASSERT_TRUE(mivo::lisp::define_natives(test_natives).ok); }
};

// Whether OUTCOME ended by a condition of TYPE (a type specifier), or
// "none" when it ended by a value or an exit without a condition.
::testing::AssertionResult ended_by(const Outcome& outcome, const std::string& type) {
    // Only the condition is looked at here. Whether the outcome is ok is a separate question,
    // which the test of all exits compares on its own.
    if (type == "none") {
        if (outcome.condition == ECL_NIL) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "ended by " << mivo::lisp::report(outcome.condition);
    }
    // The type name is read by Lisp inside the call, so lower case and package prefixes both work,
    // as in "end-of-file" and "EXT:STACK-OVERFLOW".
    const Outcome test = mivo::lisp::eval_text("(lambda (c type) (typep c (read-from-string type)))");
    // An outcome without a condition passes NIL, which is of none of the condition types asked
    // for, so the assertion fails. It fails as well when this call itself fails, for instance on a
    // type name that cannot be read.
    const Outcome is = mivo::lisp::call(mivo::lisp::object(test.value),
                                        {mivo::lisp::object(outcome.condition), mivo::lisp::text(type)});
    if (is.ok && is.value != ECL_NIL) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "not ended by " << type << ": " << mivo::lisp::report(outcome.condition);
}

// Whether the process still evaluates: a fresh call gives its value.
bool still_evaluates() {
    // Fixnums are immediate values in ECL, so == compares the numbers themselves and needs no Lisp
    // call.
    const Outcome sum = mivo::lisp::eval_text("(+ 1 2)");
    return sum.ok && sum.value == ecl_make_fixnum(3);
}

TEST_F(ContainedCall, EveryKindOfExitIsAnOutcomeAndTheProcessGoesOn) {
    // The limit is 134,217,728 bytes (128 MiB) above the heap's present size. A fixed figure could
    // lie below what earlier tests have already made the heap grow to.
    const std::string heap_limit = std::to_string(GC_get_heap_size() + (128u << 20));
    struct Row {
        const char* kind;
        std::string form;
        bool ok;
        const char* condition;  // a type it is of, or "none"
    };
    // In both recursive rows 1+ is applied after the inner call returns, so each level keeps its
    // frame and the recursion cannot become a loop. The binding row also binds a special variable
    // at each level and accepts the wider storage-condition, whichever stack gives out first. In
    // the heap row an array of 100,000 elements takes about 800,000 bytes on a 64-bit machine, so
    // some 168 of them fill the added 128 MiB; unwind-protect then puts the old limit back for the
    // rows after it.
    const std::vector<Row> rows = {
        {"value", "(values 1 2)", true, "none"},
        {"error", "(error \"boom\")", false, "SIMPLE-ERROR"},
        {"type error", "(car 5)", false, "TYPE-ERROR"},
        {"warning, which the call lets pass", "(progn (let ((*error-output* (make-broadcast-stream))) (warn \"w\")) 7)",
         true, "none"},
        {"non-serious signal to the debugger", "(invoke-debugger (make-condition 'simple-condition))", false,
         "SIMPLE-CONDITION"},
        {"break", "(break \"stop\")", false, "condition"},
        {"throw to a missing tag", "(throw 'nowhere 1)", false, "CONTROL-ERROR"},
        {"return-from a finished block", "(funcall (block done (lambda () (return-from done 1))))", false,
         "CONTROL-ERROR"},
        {"undefined function", "(no-such-function-anywhere)", false, "UNDEFINED-FUNCTION"},
        {"stack overflow", "(labels ((deeper (n) (1+ (deeper n)))) (deeper 0))", false, "EXT:STACK-OVERFLOW"},
        {"binding stack overflow",
         "(labels ((deeper (n) (let ((*print-length* n)) (declare (special *print-length*)) (1+ (deeper n)))))"
         " (deeper 0))",
         false, "storage-condition"},
        {"heap exhaustion",
         "(let ((old (ext:get-limit 'ext:heap-size)))"
         "  (unwind-protect"
         "      (progn (ext:set-limit 'ext:heap-size " +
             heap_limit +
             ")"
             "             (let ((hoard '())) (loop (push (make-array 100000) hoard))))"
             "    (ext:set-limit 'ext:heap-size old)))",
         false, "EXT:STORAGE-EXHAUSTED"},
        {"C++ exception in a native", "(mivo::%test-throw \"x\")", false, "SIMPLE-ERROR"},
        {"C++ exception without interrupts", "(mivo::%test-throw-without-interrupts)", false, "SIMPLE-ERROR"},
    };
    for (const Row& row : rows) {
        const Outcome outcome = mivo::lisp::eval_text(row.form);
        EXPECT_EQ(outcome.ok, row.ok) << row.kind;
        EXPECT_TRUE(ended_by(outcome, row.condition)) << row.kind;
        // Asked after each row and not once at the end, so that a failure names the exit that did
        // the damage.
        EXPECT_TRUE(still_evaluates()) << "after " << row.kind;
    }
}

TEST_F(ContainedCall, ArgumentsAreMadeInsideTheCall) {
    // Unreadable text fails the call, not the caller.
    EXPECT_TRUE(ended_by(mivo::lisp::eval_text("(unclosed"), "end-of-file"));
    // IDENTITY accepts any argument, so the failure can only come from making the argument. The
    // standard reader signals a reader-error on "#<".
    EXPECT_TRUE(
        ended_by(mivo::lisp::call(mivo::lisp::symbol_named("CL", "IDENTITY"), {mivo::lisp::form("#<unreadable>")}),
                 "reader-error"));
    // Text is decoded from UTF-8, bytes are one character each.
    std::string out;
    // The é is two bytes in UTF-8, C3 A9, so the same literal has four characters as text and five
    // as bytes.
    const Outcome text = mivo::lisp::call(mivo::lisp::symbol_named("CL", "LENGTH"), {mivo::lisp::text("café")});
    EXPECT_EQ(text.value, ecl_make_fixnum(4));
    const Outcome bytes = mivo::lisp::call(mivo::lisp::symbol_named("CL", "LENGTH"), {mivo::lisp::bytes("café")});
    EXPECT_EQ(bytes.value, ecl_make_fixnum(5));
    // Invalid UTF-8 becomes U+FFFD, one for each byte that does not fit.
    const Outcome invalid =
        mivo::lisp::call(mivo::lisp::symbol_named("CL", "MAP"),
                         {mivo::lisp::symbol_named("CL", "LIST"), mivo::lisp::symbol_named("CL", "CHAR-CODE"),
                          mivo::lisp::text("a\xff\xc3")});
    // The codes are printed so that they can be compared as one string. 97 is the a; FF can start
    // no UTF-8 sequence, and C3 opens a two-byte sequence that the text ends before completing, so
    // each becomes 65533, which is U+FFFD.
    const Outcome listed =
        mivo::lisp::call(mivo::lisp::symbol_named("CL", "PRINC-TO-STRING"), {mivo::lisp::object(invalid.value)});
    ASSERT_TRUE(mivo::lisp::to_utf8(listed.value, out));
    EXPECT_EQ(out, "(97 65533 65533)");
    // Integers beyond fixnums come as they are.
    const Outcome sum =
        mivo::lisp::call(mivo::lisp::symbol_named("CL", "+"), {mivo::lisp::integer(1), mivo::lisp::integer(1ll << 62)});
    ASSERT_TRUE(sum.ok);
    // 1 << 62 is 4611686018427387904, beyond ECL's fixnums, so the sum is a bignum. It has no
    // immediate value to compare with == and is compared by its printed digits.
    const Outcome printed =
        mivo::lisp::call(mivo::lisp::symbol_named("CL", "PRINC-TO-STRING"), {mivo::lisp::object(sum.value)});
    // The string still holds the list of codes from above, so the conversion is asserted before
    // the comparison.
    ASSERT_TRUE(mivo::lisp::to_utf8(printed.value, out));
    EXPECT_EQ(out, "4611686018427387905");
    // A symbol of a missing package is a failed call.
    EXPECT_FALSE(mivo::lisp::call(mivo::lisp::symbol_named("NO-SUCH-PACKAGE", "X")).ok);
    EXPECT_TRUE(still_evaluates());
}

// One plain parameter and two Optional ones accept one to three arguments, so none and four are
// both a program-error. The throwing native takes exactly one, and calling it without any is
// refused before its body can throw.
TEST_F(ContainedCall, NativesTakeTheirArgumentCountFromTheirType) {
    using mivo::testing::eval;
    // This eval is the test helper, which gives text and not an Outcome. A string result comes as
    // its bare characters, while strings inside a list keep their quotes.
    EXPECT_EQ(eval("(mivo::%test-arguments 1)"), "(1 :NONE :NONE)");
    EXPECT_EQ(eval("(mivo::%test-arguments 1 nil)"), "(1 NIL :NONE)");
    EXPECT_EQ(eval("(mivo::%test-arguments 1 2 3)"), "(1 2 3)");
    EXPECT_TRUE(mivo::testing::signals("(mivo::%test-arguments)", "program-error"));
    EXPECT_TRUE(mivo::testing::signals("(mivo::%test-arguments 1 2 3 4)", "program-error"));
    EXPECT_TRUE(mivo::testing::signals("(mivo::%test-throw)", "program-error"));
    EXPECT_EQ(eval("(documentation 'mivo::%test-throw 'function)"), "Throws a C++ exception.");
    // The report names the native and the exception's message.
    const std::string report = eval("(handler-case (mivo::%test-throw \"why\") (error (c) (princ-to-string c)))");
    EXPECT_NE(report.find("%TEST-THROW"), std::string::npos) << report;
    EXPECT_NE(report.find("thrown: why"), std::string::npos) << report;
    // Interrupts are enabled again after an exception or a Lisp error left a
    // region without them.
    EXPECT_EQ(eval("(progn (ignore-errors (mivo::%test-throw-without-interrupts))"
                   "       (mivo::%test-interrupts-disabled-p))"),
              "NIL");
    // ignore-errors swallows the condition, and the next form reads the flag on the same thread. A
    // region that put the flag back only for C++ exceptions would give T here.
    EXPECT_EQ(eval("(progn (ignore-errors (mivo::%test-signal-without-interrupts))"
                   "       (mivo::%test-interrupts-disabled-p))"),
              "NIL");
}

TEST_F(ContainedCall, NativesSignalATypeErrorNamingTheNativeAndTheArgument) {
    struct Row {
        const char* form;
        const char* native;
        const char* argument;  // its place, as the report says it
    };
    // Each form has one argument that cannot be used. Values out of range count as type errors
    // too: 4 lies past the end of the three characters of "abc", and 1 is below the 2 in front of
    // it, which is blamed on the fourth argument and not the third.
    const Row rows[] = {
        {"(mivo::%char-index \"a\" \"abc\" 0 nil nil)", "%CHAR-INDEX", "first argument"},
        {"(mivo::%char-index #\\a 'abc 0 nil nil)", "%CHAR-INDEX", "second argument"},
        {"(mivo::%char-index #\\a \"abc\" 4 nil nil)", "%CHAR-INDEX", "third argument"},
        {"(mivo::%char-index #\\a \"abc\" 2 1 nil)", "%CHAR-INDEX", "fourth argument"},
        {"(mivo:get-gmt-datestring \"now\")", "GET-GMT-DATESTRING", "first argument"},
        {"(mivo::%write-file-atomically \"x\" 42 nil)", "%WRITE-FILE-ATOMICALLY", "second argument"},
        {"(mivo::%write-file-atomically \"x\" \"text\" 7)", "%WRITE-FILE-ATOMICALLY", "third argument"},
        {"(mivo::%read-text-file 42)", "%READ-TEXT-FILE", "first argument"},
        {"(mivo::%ensure-file nil)", "%ENSURE-FILE", "first argument"},
        {"(mivo::%open-file-to-read #p\"x\")", "%OPEN-FILE-TO-READ", "first argument"},
        {"(mivo::%markdown 42)", "%MARKDOWN", "first argument"},
        {"(mivo::%resolve-host :any)", "%RESOLVE-HOST", "first argument"},
    };
    for (const Row& row : rows) {
        EXPECT_TRUE(mivo::testing::signals(row.form, "type-error")) << row.form;
        // The form is evaluated a second time to get the report, since the first check tells only
        // the condition's type.
        const std::string report =
            mivo::testing::eval(std::string("(handler-case ") + row.form + " (type-error (c) (princ-to-string c)))");
        EXPECT_NE(report.find(row.native), std::string::npos) << row.form << ": " << report;
        EXPECT_NE(report.find(row.argument), std::string::npos) << row.form << ": " << report;
    }
    // Declining is the plain reader's contract, not an argument error.
    EXPECT_EQ(mivo::testing::eval("(mivo::%read-plain-form 42 0 1 :eof)"), "NIL");
}

TEST_F(ContainedCall, TypedCallsGiveCppValuesAndDescribeFailures) {
    using namespace mivo::lisp;
    // VALUES returns its arguments as multiple values, so each position shows how one kind of
    // value converts. NIL and an integer both leave their place empty without failing the call.
    const auto texts = call_texts("VALUES", {text("a"), nil(), integer(3)});
    ASSERT_TRUE(texts.ok);
    EXPECT_EQ(texts.value[0], "a");
    EXPECT_FALSE(texts.value[1]);
    EXPECT_FALSE(texts.value[2]);  // no string
    EXPECT_EQ(call_integer("+", {integer(2), integer(3)}).value, 5);
    // The two bytes go in as two characters and must come out as the same two bytes, with no UTF-8
    // decoding on the way.
    EXPECT_EQ(call_bytes("STRING", {bytes("\xC3\xA9")}).value, "\xC3\xA9");
    EXPECT_TRUE(call_bool("EQ", {integer(1), integer(1)}).value);
    EXPECT_FALSE(call_bool("EQ", {integer(1), nil()}).value);
    // IDENTITY itself succeeds here. What fails is turning its string result into an integer, and
    // the report still has to name the function called.
    const auto not_integer = call_integer("IDENTITY", {text("x")});
    EXPECT_FALSE(not_integer.ok);
    EXPECT_NE(not_integer.failure.report.find("IDENTITY"), std::string::npos) << not_integer.failure.report;

    // READ-FROM-STRING turns the text into a property list, so each case can be written as Lisp
    // source.
    const auto settings = call_properties("READ-FROM-STRING", {text("(:port 80 :address (127 0 0 1))")});
    ASSERT_TRUE(settings.ok);
    EXPECT_EQ(settings.value.integer("PORT"), 80);
    EXPECT_EQ(settings.value.integers("ADDRESS"), (std::vector<std::int64_t>{127, 0, 0, 1}));
    // Asking for an integer where the property holds a list, or where there is no such property,
    // gives an empty value. The next two cases differ: a key without a value and a string value
    // fail the whole call.
    EXPECT_FALSE(settings.value.integer("ADDRESS"));
    EXPECT_FALSE(settings.value.integer("BACKLOG"));
    EXPECT_FALSE(call_properties("READ-FROM-STRING", {text("(:port)")}).ok);
    EXPECT_FALSE(call_properties("READ-FROM-STRING", {text("(:port \"80\")")}).ok);

    // A describer's first value becomes the report and its second the location. Given these
    // leading arguments, VALUES returns the two texts in those places, or NIL where the report
    // should be.
    const Arg report_and_location[] = {text("the report"), text("the location")};
    const Arg no_report[] = {nil()};
    struct Row {
        const char* kind;
        Describe how;
        const char* report;  // a part of it
        const char* location;
    };
    // CAR fails because a condition is no list, and a NIL report counts as none, so both rows end
    // at the fallback. Without any settings the report is the condition's own.
    const Row rows[] = {
        {"the failure report", {}, "boom", ""},
        {"a describer", {.describer = "CONDITION-MESSAGE"}, "boom", ""},
        {"a describer's report and location",
         {.describer = "VALUES", .leading = report_and_location},
         "the report",
         "the location"},
        {"a describer that fails", {.describer = "CAR", .fallback = "the fallback"}, "the fallback", ""},
        {"a describer that gives no report",
         {.describer = "VALUES", .fallback = "the fallback", .leading = no_report},
         "the fallback",
         ""},
        {"a fallback alone", {.fallback = "the fallback"}, "the fallback", ""},
    };
    for (const Row& row : rows) {
        // Each row fails by the same "boom" error, so a difference in the result can only come
        // from how it is described.
        const auto failed = call_text("ERROR", {text("boom")}, row.how);
        EXPECT_FALSE(failed.ok) << row.kind;
        // The report is searched for a part of it, while the location is compared whole, so a
        // stray location fails the row.
        EXPECT_NE(failed.failure.report.find(row.report), std::string::npos)
            << row.kind << ": " << failed.failure.report;
        EXPECT_EQ(failed.failure.location, row.location) << row.kind;
    }
    EXPECT_TRUE(still_evaluates());
}

}  // namespace
