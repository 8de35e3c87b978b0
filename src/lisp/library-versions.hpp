// The versions of the libraries mivo was built with, as --version names them.
#pragma once

#include <string>

namespace mivo::lisp {

// "ECL 21.2.1 and cmark-gfm 0.29.0.gfm.6", from the headers of the build.
std::string library_versions();

}  // namespace mivo::lisp
