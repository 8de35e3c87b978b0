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
    lisp::ModuleInit* lisp_init;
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
            const auto defined = lisp::start_natives(*module.natives, startup_failure);
            if (!defined.ok) fail_startup(step, defined.failure);
        }
        if (module.lisp_init != nullptr) {
            const auto started = lisp::start_library(module.lisp_init, startup_failure);
            if (!started.ok) fail_startup(step, started.failure);
        }
        if (module.then != nullptr) {
            const auto done = lisp::call_bool(module.then, {}, startup_failure);
            if (!done.ok) fail_startup(module.then_failure, done.failure);
        }
        if (report_times) report_start_time(module.name, started);
    }
}

void fail_startup(std::string_view step, const lisp::Failure& failure) {
    lisp::flush_console();
    std::fprintf(stderr, ";;; mivo: %.*s: %s\n", static_cast<int>(step.size()), step.data(), failure.report.c_str());
    std::fflush(stderr);
    std::_Exit(2);
}

}  // namespace mivo
