/*
 * Evaluates a Lisp LOAD form and returns its outcome, leaving failure to the caller.
 */
#include "packages.hpp"

namespace mivo {

lisp::Outcome load_configuration() {
    return lisp::eval_text(
        "(load (merge-pathnames (make-pathname :name \"conf\" :type \"lisp\"))"
        " :verbose nil :print nil :external-format :utf-8)");
}

}  // namespace mivo
