// Which files may be outputs of page sources, as the request handler asks
// it: a copy of the names in the Lisp index of outputs (vocabulary/outputs.lisp),
// which the natives of the outputs module keep as that index changes, so
// that a file that is no output is sent without a call into Lisp.
#pragma once

#include <string_view>

namespace mivo::output_names {

// Whether NAME (relative to the document root, as a request names it) may
// be an output: true until Lisp has made its index of outputs, and then
// when the index holds it.
bool may_be_output(std::string_view name);

}  // namespace mivo::output_names
