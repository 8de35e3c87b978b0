// The one way between C++ and the embedded Lisp.
//
// Rules that every caller relies on:
// - C++ calls Lisp only through `call` (or the helpers built on it); a Lisp
//   unwind never crosses a C++ frame that owns anything.
// - A native holds no object with a destructor while it calls anything in ECL
//   that can signal, and lets no C++ exception reach an ECL frame.
// - Every Lisp call runs on the thread that booted ECL.
// - No condition enters the interactive debugger: the debugger hooks throw
//   back to the innermost contained call.
#pragma once

#include <ecl/ecl.h>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace mivo::lisp {

// What a contained call gave: a value (and a second value), or the condition
// that ended it. Plain data: it lives on the stack, where the collector sees it.
struct Outcome {
    bool ok = false;
    cl_object value = ECL_NIL;
    cl_object second_value = ECL_NIL;
    cl_object condition = ECL_NIL;  // NIL when the call ended by a non-local exit without one
};

// Owns the life of the embedded Lisp: boots it on construction.
class Runtime {
  public:
    Runtime(int argc, char** argv);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
};

// Applies FUNCTION (a function or a symbol naming one) to the list ARGUMENTS,
// containing every serious condition, every condition that would reach the
// debugger and every non-local exit that would leave the call.
Outcome call(cl_object function, cl_object arguments);

// Calls the function NAME of the package MIVO with the given arguments.
Outcome call_mivo(const char* name, std::span<const cl_object> arguments = {});

// Reads TEXT as one form in the current package and evaluates it, contained.
Outcome eval_text(std::string_view text);

// Runs the init function of a Lisp library built by the vocabulary build.
Outcome init_module(void (*init)(cl_object));

// The report of a condition, as the failure report of the server prints it.
// Never fails: a condition whose report fails gets a plain description.
std::string report(cl_object condition);

// Stores VALUE in PLACE, a C++ static, and makes PLACE a root of the
// collector: C++ statics are not scanned.
void keep(cl_object& place, cl_object value);

// The symbol NAME (as written, upper case) of PACKAGE; the package must exist.
cl_object symbol(const char* package, const char* name);

// Text: UTF-8 on the C++ side, character strings on the Lisp side.
cl_object from_utf8(std::string_view text);
// Returns false and leaves OUT empty when VALUE is not a string.
bool to_utf8(cl_object value, std::string& out);

// File names: ECL sees a name on disk as one character per byte.
cl_object from_bytes(std::string_view bytes);
// Returns false when VALUE is not a string or holds a character above 255.
bool to_bytes(cl_object value, std::string& out);

// A function of C++ made callable from Lisp.
struct Native {
    const char* name;          // Lisp name, upper case, in package MIVO
    void* function;            // cl_objectfn_fixed, or cl_objectfn when variadic
    int arity;                 // fixed arity, or the number of required arguments when variadic
    bool variadic;
    const char* documentation; // nullptr for none
};
void define_natives(std::span<const Native> natives);

// Runs WORK, C++ code that holds objects with destructors, with Lisp
// interrupts deferred: an interrupt that arrives meanwhile (the build time
// limit) runs when WORK has returned and its objects are gone.
template <typename Work>
auto without_interrupts(Work work) {
    const cl_env_ptr env = ecl_process_env();
    ecl_disable_interrupts_env(env);
    auto result = work();
    ecl_enable_interrupts_env(env);
    return result;
}

// Writes what Lisp and C++ have buffered on standard output and error.
void flush_console();

}  // namespace mivo::lisp
