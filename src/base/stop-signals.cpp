#include "base/stop-signals.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace mivo {

namespace {

std::atomic<int> deferring{0};
std::atomic<bool> stop_pending{false};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "used from a signal handler");

void on_stop_signal(int) {
    stop_pending.store(true);
    if (deferring.load() == 0) ::_exit(0);
}

}  // namespace

void install_stop_signals() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    // A process started in the background by a shell without job control
    // inherits SIGINT ignored; the handler above replaces that, and the
    // signals must not stay blocked on this thread either.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    ::pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
}

StopSignalsDeferred::StopSignalsDeferred() { deferring.fetch_add(1); }

StopSignalsDeferred::~StopSignalsDeferred() {
    if (deferring.fetch_sub(1) == 1 && stop_pending.load()) ::_exit(0);
}

}  // namespace mivo
