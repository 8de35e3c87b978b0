// The native reader of plain page forms, for the page evaluation.
#pragma once

#include "lisp/bridge.hpp"

namespace mivo {

// (%read-plain-form text start end eof) => the form that READ would read
// from START in TEXT (up to END), and the offset where READ would stop;
// EOF and END when only blanks and comments are left.  NIL and NIL when the
// form is not plain, or the reader settings not the standard ones, and
// always in a build without the native reader (MIVO_NATIVE_READER 0, as
// for an ECL version it was not tested on): then READ reads it.
cl_object read_plain_form(cl_object text, cl_object start, cl_object end, cl_object eof);

}  // namespace mivo
