/*
 * Builds the version text from constants of the library headers, fixed at compile time.
 */
#include "lisp/library-versions.hpp"

#include <cmark-gfm_version.h>
#include <ecl/ecl.h>

namespace mivo::lisp {

namespace {

// ECL_VERSION_NUMBER is MMmmpp: 210201 for 21.2.1.
std::string ecl_version() {
    constexpr long number = ECL_VERSION_NUMBER;
    // For 210201: 21, then 2102 % 100 = 2, then 1, without leading zeros.
    return std::to_string(number / 10000) + "." + std::to_string(number / 100 % 100) + "." +
           std::to_string(number % 100);
}

}  // namespace

std::string library_versions() { return "ECL " + ecl_version() + " and cmark-gfm " CMARK_GFM_VERSION_STRING; }

}  // namespace mivo::lisp
