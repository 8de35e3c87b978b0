// SIGINT and SIGTERM end the process at once with status 0, whether or not
// it runs in a terminal; a whole-file write under way is finished first, so
// that no temporary file is left beside its target.
#pragma once

namespace mivo {

// Installs the handlers; call once, after the embedded Lisp has booted (it
// sets up its own handling of signals).
void install_stop_signals();

// While one of these lives on any thread, a stop signal waits; the last one
// to end carries it out.
class StopSignalsDeferred {
  public:
    StopSignalsDeferred();
    ~StopSignalsDeferred();
    StopSignalsDeferred(const StopSignalsDeferred&) = delete;
    StopSignalsDeferred& operator=(const StopSignalsDeferred&) = delete;
};

}  // namespace mivo
