// SIGINT and SIGTERM, whether or not the process runs in a terminal.
//
// A server ends at once with status 0. A build is interrupted: it ends at
// once too, after one line on standard error and after its worker processes
// have ended, by the same signal with its default action, so that a shell
// sees the status 130 or 143 and a script running it stops as well. A
// process forked from a build (a worker) ends the same way without a word.
// Either way a whole-file write under way is finished first, so that no
// temporary file is left beside its target.
#pragma once

#include <sys/types.h>

#include <string_view>

namespace mivo {

enum class OnStop { EndServer, InterruptBuild };

// Installs the handlers; call once, after the embedded Lisp has booted (it
// sets up its own handling of signals).
void install_stop_signals(OnStop meaning);

// The line an interrupted build prints (without its newline, cut at 1,000
// bytes), in place of the one before; the first is "mivo: the build was
// interrupted".
void set_interruption_line(std::string_view line);

// CHILD is ended (SIGTERM, which it may take to finish a whole-file write)
// and reaped before an interrupted build ends, until it is forgotten, once
// reaped by its owner. Up to 4,096 at a time.
void end_on_stop(pid_t child);
void forget_on_stop(pid_t child);

// While one of these lives on any thread, a stop signal waits; the last one
// to end carries it out.
class StopSignalsDeferred {
  public:
    StopSignalsDeferred();
    ~StopSignalsDeferred();
    StopSignalsDeferred(const StopSignalsDeferred&) = delete;
    StopSignalsDeferred& operator=(const StopSignalsDeferred&) = delete;
};

// Whether a stop signal waits for the end of the deferral: work that holds
// one for long asks this to stop early.
bool stop_signal_waiting();

}  // namespace mivo
