// The build time limit: a watchdog thread that interrupts a page evaluation
// which runs longer than the configured number of seconds.
#pragma once

namespace mivo {

// Defines %ARM-TIME-LIMIT and %DISARM-TIME-LIMIT in MIVO. Must run on the
// thread that booted ECL, whose evaluations the watchdog interrupts.
void define_time_limit_natives();

}  // namespace mivo
