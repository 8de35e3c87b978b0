// The conf.lisp of the embedded Lisp in tests and benchmarks: a site whose
// document root is given, listening on a free loopback port.
#pragma once

#include <string>

namespace mivo::testing {

inline std::string conf_text(const std::string& document_root) {
    return "(in-package \"MIVO\")\n"
           "(defparameter *document-root* \"" +
           document_root +
           "\")\n"
           "(defparameter *server-address* #(127 0 0 1))\n"
           "(defparameter *server-port* 0)\n"
           "(defparameter *server-backlog* 8)\n"
           "(defparameter *lisp-dep-file* \"deps\")\n"
           "(defparameter *exclude-file-name* \"exclude\")\n";
}

}  // namespace mivo::testing
