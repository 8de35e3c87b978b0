// The whitespace of the reader's standard syntax is one rule on each side,
// is_lisp_whitespace in C++ and MIVO::BLANK-CHAR-P in Lisp: both and ECL's
// reader agree on every character.
#include <string>

#include "base/text.hpp"
#include "lisp_env.hpp"

namespace mivo::testing {
namespace {

constexpr char32_t kCodePointLimit = 0x110000;

std::string codes_as_list(bool (*holds)(char32_t)) {
    std::string list;
    for (char32_t code = 0; code < kCodePointLimit; ++code) {
        if (holds(code)) list += (list.empty() ? "(" : " ") + std::to_string(code);
    }
    return list + ")";
}

TEST(LispWhitespace, TheCxxRuleTheLispRuleAndTheReaderAgree) {
    const std::string cxx = codes_as_list([](char32_t c) { return text::is_lisp_whitespace(c); });
    EXPECT_EQ(cxx, "(9 10 12 13 32 65279)");
    EXPECT_EQ(eval("(loop for code below char-code-limit"
                   "      when (mivo::blank-char-p (code-char code)) collect code)"),
              cxx);
    // What READ skips before a symbol in the standard syntax (in the basic
    // plane, which holds every such character: reading them all takes long).
    EXPECT_EQ(eval("(with-standard-io-syntax"
                   "  (loop for code below #x10000"
                   "        when (eq 'cl-user::x (ignore-errors"
                   "                              (read-from-string (format nil \"~cx\" (code-char code)))))"
                   "          collect code))"),
              cxx);
}

}  // namespace
}  // namespace mivo::testing
