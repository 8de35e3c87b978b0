// Program entry: boots the embedded Lisp, initialises the modules in order,
// applies the command line and starts the server.
#include "prologue.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bridge.hpp"
#include "file.hpp"
#include "hash.hpp"
#include "html-gen.hpp"
#include "mivo-server.hpp"
#include "packages.hpp"
#include "static-http-natives.hpp"
#include "time-limit.hpp"

extern "C" {
void init_lib_CL_PPCRE(cl_object);
void init_mivo_packages(cl_object);
void init_mivo_file(cl_object);
void init_mivo_hash(cl_object);
void init_mivo_list(cl_object);
void init_mivo_string(cl_object);
void init_mivo_date(cl_object);
void init_mivo_html_gen(cl_object);
void init_mivo_static_http(cl_object);
void init_mivo_mivo_server(cl_object);
void init_mivo_html_src(cl_object);
}

namespace mivo {

namespace {

// A module entry has a single slot for natives, so the two sets that must exist before the
// html-gen library starts are joined here.
void define_html_gen_and_time_limit_natives() {
    define_html_gen_natives();
    define_time_limit_natives();
}

// The user package uses CL and MIVO and is current from here on.
constexpr const char* kUserPackage =
    "(let ((user (find-package \"CL-USER\")))"
    "  (dolist (used (package-use-list user)) (unuse-package used user))"
    "  (use-package (list \"CL\" \"MIVO\") user)"
    "  (setf *package* user))";

// Runs as the last module, when conf.lisp has long been loaded, so the command line is applied on
// top of the configuration.
void make_user_package() {
    lisp::Outcome outcome = lisp::eval_text(kUserPackage);
    if (!outcome.ok) fail_startup("the package CL-USER cannot use MIVO", outcome);
    outcome = lisp::call_mivo("PROCESS-CMDLINE");
    if (!outcome.ok) fail_startup("the command line cannot be applied", outcome);
}

// Runs right after the packages library, so the variables set in conf.lisp are in place before the
// file module and those below it start.
void configure() {
    const lisp::Outcome outcome = load_configuration();
    if (!outcome.ok) fail_startup("conf.lisp cannot be loaded", outcome);
}

void define_mime_type_map() {
    if (!install_mime_type_map()) fail_startup("the media-type table cannot be defined", {});
}

// One start-up module: its natives, its Lisp library, then what follows it
// (each may be absent).
struct Module {
    const char* name;
    void (*define_natives)();
    void (*lisp_init)(cl_object);
    void (*after)();
};

// Start order, top to bottom: a later entry may rely on what earlier ones set up, so moving a row
// changes what its library finds when it starts.
constexpr Module kModules[] = {
    {"cl-ppcre", nullptr, init_lib_CL_PPCRE, nullptr},
    {"packages", nullptr, init_mivo_packages, configure},
    {"file", define_file_natives, init_mivo_file, nullptr},
    {"hash", nullptr, init_mivo_hash, define_mime_type_map},
    {"list", nullptr, init_mivo_list, nullptr},
    {"string", nullptr, init_mivo_string, nullptr},
    {"date", define_date_natives, init_mivo_date, nullptr},
    {"html-gen", define_html_gen_and_time_limit_natives, init_mivo_html_gen, nullptr},
    {"static-http", define_static_http_natives, init_mivo_static_http, nullptr},
    {"mivo-server", nullptr, init_mivo_mivo_server, nullptr},
    {"html-src", nullptr, init_mivo_html_src, nullptr},
    {"prologue", nullptr, nullptr, make_user_package},
};

}  // namespace

// Natives come before the Lisp library of the same module, which can then refer to them while it
// starts. No failure is returned: fail_startup ends the process, so the next module starts only if
// this one did.
void initialise_modules() {
    for (const Module& module : kModules) {
        if (module.define_natives != nullptr) module.define_natives();
        if (module.lisp_init != nullptr) {
            const lisp::Outcome outcome = lisp::init_module(module.lisp_init);
            if (!outcome.ok) fail_startup(std::string("the module ") + module.name + " cannot start", outcome);
        }
        if (module.after != nullptr) module.after();
    }
}

// The inner form is kept as a string and read only at evaluation, when CL-USER is already the
// current package. Both debugger hooks are bound to NIL for the duration, so errors in the top
// level get the standard debugger.
void fallback_top_level() {
    lisp::eval_text(
        "(let ((*package* (find-package \"CL-USER\"))"
        "      (ext:*invoke-debugger-hook* nil)"
        "      (*debugger-hook* nil))"
        "  (eval (read-from-string \"(SI:TOP-LEVEL T)\")))");
}

// Never returns, which callers rely on to go no further. A failed hash library, for example,
// prints ";;; mivo: the module hash cannot start: " and the reason.
void fail_startup(std::string_view step, const lisp::Outcome& outcome) {
    // Start-up may fail before the vocabulary exists: the description uses
    // the standard language only.
    std::string reason = "an unknown failure";
    if (outcome.condition != ECL_NIL) {
        const lisp::Outcome describe = lisp::eval_text(
            "(lambda (condition)"
            "  (if (typep condition 'unbound-variable)"
            "      (format nil \"~a (conf.lisp in the directory mivo is started in must set ~s)\""
            "              condition (cell-error-name condition))"
            "      (princ-to-string condition)))");
        // If the lambda itself could not be evaluated, its failed outcome is passed on and ends in
        // the fallback text below.
        const lisp::Outcome described =
            describe.ok ? lisp::call(describe.value, ecl_list1(outcome.condition)) : describe;
        if (!described.ok || !lisp::to_utf8(described.value, reason)) {
            reason = "a condition that cannot be printed";
        }
    }
    lisp::flush_console();
    std::fprintf(stderr, ";;; mivo: %.*s: %s\n", static_cast<int>(step.size()), step.data(), reason.c_str());
    std::fflush(stderr);
    // Skips exit handlers and static destructors, and need not flush stdio, hence the explicit
    // flushes above.
    std::_Exit(1);
}

}  // namespace mivo
