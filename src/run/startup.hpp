// The start-up sequence and its failures.
#pragma once

#include <string_view>

#include "lisp/bridge.hpp"

namespace mivo {

// Initialises CL-PPCRE and the system's modules in their start-up order:
// the package MIVO, the configuration file from the working directory, the
// vocabulary, and the user package.
void initialise_modules();

// How a failed step of start-up is described for its error line.
inline constexpr lisp::Describe startup_failure{.describer = "STARTUP-FAILURE-REASON",
                                                .fallback = "a condition that cannot be printed"};

// Prints a start-up error naming the problem (FAILURE described as
// `startup_failure` says) on standard error and ends the process with
// status 2: the server does not start, nothing is built.
[[noreturn]] void fail_startup(std::string_view step, const lisp::Failure& failure);

}  // namespace mivo
