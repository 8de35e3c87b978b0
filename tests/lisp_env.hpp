// The embedded Lisp for tests: booted once per test binary in a temporary
// site with its own conf.lisp, with every module initialised.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace mivo::testing {

// The temporary directory that is the document root and working directory.
const std::filesystem::path& site();

// Writes TEXT (UTF-8) to the file NAME below the site, creating directories.
std::filesystem::path write_site_file(std::string_view name, std::string_view text);

// The bytes of the file NAME below the site, or at NAME when it is absolute.
std::string read_site_file(const std::filesystem::path& name);

// Sets the access and write dates of the file NAME below the site.
void set_mtime(std::string_view name, std::time_t seconds, long nanoseconds = 0);

// Evaluates FORM (read in CL-USER) and returns its value as text: a string
// value as its characters, anything else as PRIN1 prints it. A condition gives
// "#<ERROR CLASS-NAME: report>" so that failures can be compared as text.
std::string eval(std::string_view form);

// A form and the exact text that eval must give for it.
struct Case {
    std::string form;
    std::string expected;
};

// Expects each case's form to give its text.
void expect_all(const std::vector<Case>& cases);

// A Lisp string literal of TEXT: TEXT in double quotes, with '"' and '\\'
// escaped.
std::string lisp_string(std::string_view text);

// Like eval, but gives the class name of the condition the form signals, or
// "no condition" when it returns.
std::string condition_class_of(std::string_view form);

// Whether evaluating FORM signals a condition of TYPE (a type specifier).
::testing::AssertionResult signals(std::string_view form, std::string_view type);

}  // namespace mivo::testing
