// The start-up sequence: the modules of src/modules.txt initialised in
// their order, and start-up failures.
#include "run/startup.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lisp/bridge.hpp"

namespace mivo {

namespace {

// One start-up module: its natives, its Lisp library, then the MIVO function
// called once it has started and what a failure of that call means (each
// may be absent).
struct StartupModule {
    const char* name;
    const lisp::NativeTable* natives;
    void (*lisp_init)(cl_object);
    const char* then;
    const char* then_failure;
};

}  // namespace

}  // namespace mivo

#include "modules.inc"

namespace mivo {

namespace {

// With MIVO_STARTUP_TIMES in the environment, the time each module took to
// start goes to standard error (bench/startup-bench.py reads it).
void report_start_time(const char* module, std::chrono::steady_clock::time_point started) {
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started;
    std::fprintf(stderr, ";;; started %s in %.3f ms\n", module, took.count());
}

}  // namespace

void initialise_modules() {
    const bool report_times = std::getenv("MIVO_STARTUP_TIMES") != nullptr;
    for (const StartupModule& module : kModules) {
        const auto started = std::chrono::steady_clock::now();
        const std::string step = std::string("the module ") + module.name + " cannot start";
        if (module.natives != nullptr) {
            const lisp::Outcome defined = lisp::define_natives(*module.natives);
            if (!defined.ok) fail_startup(step, defined);
        }
        if (module.lisp_init != nullptr) {
            const lisp::Outcome outcome = lisp::init_module(module.lisp_init);
            if (!outcome.ok) fail_startup(step, outcome);
        }
        if (module.then != nullptr) {
            const lisp::Outcome outcome = lisp::call_mivo(module.then);
            if (!outcome.ok) fail_startup(module.then_failure, outcome);
        }
        if (report_times) report_start_time(module.name, started);
    }
}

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
        const lisp::Outcome described =
            describe.ok ? lisp::call(lisp::object(describe.value), {lisp::object(outcome.condition)}) : describe;
        if (!described.ok || !lisp::to_utf8(described.value, reason)) {
            reason = "a condition that cannot be printed";
        }
    }
    lisp::flush_console();
    std::fprintf(stderr, ";;; mivo: %.*s: %s\n", static_cast<int>(step.size()), step.data(), reason.c_str());
    std::fflush(stderr);
    std::_Exit(2);
}

}  // namespace mivo
