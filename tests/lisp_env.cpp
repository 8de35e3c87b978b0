/*
 * Boots one Lisp runtime in a fresh temporary directory before the first test and gives tests
 * helpers to run Lisp forms there and compare the results as text. Registration with GoogleTest
 * happens during static initialisation, so a test binary only has to link this code. Each form
 * travels as a string to a small Lisp lambda, which reads, evaluates and catches conditions on the
 * Lisp side. All tests in a binary share the runtime and the directory, so definitions and files
 * left by one are seen by the next.
 */
#include "lisp_env.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "conf_fixture.hpp"
#include "lisp/bridge.hpp"
#include "run/startup.hpp"

namespace mivo::testing {

namespace {

std::filesystem::path make_site() {
    // mkdtemp overwrites the six X characters in place, so the string must be writable and holds
    // the real name afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "mivo-lisp-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
}

class LispEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        const std::filesystem::path& root = site();
        std::filesystem::current_path(root);
        write_site_file("conf.lisp", conf_text(root.string() + "/"));
        // Static storage keeps these arguments valid for as long as the runtime, which outlives
        // this method.
        static char name[] = "lisp-tests";
        static char* argv[] = {name, nullptr};
        runtime_ = new lisp::Runtime(1, argv);
        initialise_modules();
        // The document root and the dependency file as a build without a
        // server prepares them.
        const lisp::Outcome prepared = lisp::call_mivo("PREPARE-SERVER", {lisp::symbol_named("KEYWORD", "BUILD")});
        ASSERT_TRUE(prepared.ok) << lisp::report(prepared.condition);
    }
    void TearDown() override {
        // Leaves the site first, so that the process is not standing in the directory being
        // removed.
        std::filesystem::current_path("/");
        std::filesystem::remove_all(site());
    }

  private:
    lisp::Runtime* runtime_ = nullptr;  // lives until the process ends
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new LispEnvironment);

// CL-USER is bound only while the text is read; evaluation runs in the caller's package. Only
// serious conditions are caught, so a form that merely warns still gives its value.
constexpr const char* kEvaluator =
    "(lambda (text)"
    "  (handler-case"
    "      (let ((value (eval (let ((*package* (find-package \"CL-USER\"))) (read-from-string text)))))"
    "        (if (stringp value) value (let ((*print-pretty* nil)) (prin1-to-string value))))"
    "    (serious-condition (c)"
    "      (format nil \"#<ERROR ~a: ~a>\" (type-of c) c))))";

// Catches every condition, warnings included: (progn (warn "x") 1) gives SIMPLE-WARNING here but 1
// through eval.
constexpr const char* kClassifier =
    "(lambda (text)"
    "  (handler-case"
    "      (progn (eval (let ((*package* (find-package \"CL-USER\"))) (read-from-string text)))"
    "             \"no condition\")"
    "    (condition (c) (symbol-name (type-of c)))))";

// The type is read outside the CL-USER binding and only once a condition has arrived.
constexpr const char* kTypeTest =
    "(lambda (text type)"
    "  (handler-case"
    "      (progn (eval (let ((*package* (find-package \"CL-USER\"))) (read-from-string text)))"
    "             \"no condition\")"
    "    (condition (c)"
    "      (if (typep c (read-from-string type)) \"yes\" (format nil \"~a: ~a\" (type-of c) c)))))";

// The form is passed as data, so it needs no escaping, and a reader error such as an unclosed
// parenthesis is caught like an evaluation error.
std::string apply_text_function(const char* function_text, std::string_view form) {
    const lisp::Outcome function = lisp::eval_text(function_text);
    if (!function.ok) return "#<test evaluator failed>";
    const lisp::Outcome outcome = lisp::call(lisp::object(function.value), {lisp::text(form)});
    std::string text;
    if (!outcome.ok) return "#<escaped: " + lisp::report(outcome.condition) + ">";
    lisp::to_utf8(outcome.value, text);
    return text;
}

}  // namespace

const std::filesystem::path& site() {
    // Created on the first call, so every caller gets the same directory.
    static const std::filesystem::path root = make_site();
    return root;
}

std::filesystem::path write_site_file(std::string_view name, std::string_view text) {
    const std::filesystem::path path = site() / std::filesystem::path(std::string(name));
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return path;
}

std::string read_site_file(const std::filesystem::path& name) {
    // An absolute name replaces the site in this join. A file that cannot be opened reads as an
    // empty string.
    std::ifstream in(site() / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void set_mtime(std::string_view name, std::time_t seconds, long nanoseconds) {
    const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    const std::filesystem::path path = site() / std::filesystem::path(std::string(name));
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << name;
}

std::string eval(std::string_view form) { return apply_text_function(kEvaluator, form); }

std::string lisp_string(std::string_view text) {
    std::string literal = "\"";
    for (const char c : text) {
        // For example, a"b becomes "a\"b". Newlines stay as they are, since Lisp strings may
        // contain them.
        if (c == '"' || c == '\\') literal += '\\';
        literal += c;
    }
    return literal + "\"";
}

void expect_all(const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(eval(c.form), c.expected) << c.form;
}

std::string condition_class_of(std::string_view form) { return apply_text_function(kClassifier, form); }

::testing::AssertionResult signals(std::string_view form, std::string_view type) {
    const lisp::Outcome function = lisp::eval_text(kTypeTest);
    const lisp::Outcome outcome = lisp::call(lisp::object(function.value), {lisp::text(form), lisp::text(type)});
    std::string text;
    if (outcome.ok) lisp::to_utf8(outcome.value, text);
    if (text == "yes") return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << form << " signals no " << type << ": " << text;
}

}  // namespace mivo::testing
