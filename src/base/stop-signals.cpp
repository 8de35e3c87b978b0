#include "base/stop-signals.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace mivo {

namespace {

constexpr std::size_t kMaxChildren = 4096;
constexpr std::size_t kMaxLine = 1000;

std::atomic<int> deferring{0};
std::atomic<int> pending_signal{0};  // 0 while none waits
std::atomic<bool> interrupts_build{false};
std::atomic<pid_t> installer{0};
std::atomic<pid_t> children[kMaxChildren];

struct Line {
    char text[kMaxLine + 1] = {};
    std::size_t size = 0;
};

void put(Line& line, std::string_view text) {
    line.size = std::min(text.size(), kMaxLine);
    std::memcpy(line.text, text.data(), line.size);
    line.text[line.size++] = '\n';
}

// Two buffers, so that a new line is written into the one the handler does
// not read.
Line lines[2];
std::atomic<int> current_line{0};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
                  std::atomic<pid_t>::is_always_lock_free,
              "used from a signal handler");

void end_children() {
    for (std::atomic<pid_t>& child : children) {
        const pid_t pid = child.load();
        if (pid > 0) ::kill(pid, SIGTERM);
    }
    for (std::atomic<pid_t>& child : children) {
        const pid_t pid = child.load();
        if (pid > 0) {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }
}

// Ends the process by SIGNAL with its default action; runs in the handler
// (where SIGNAL is blocked until the mask is lifted) or outside it. Only
// async-signal-safe calls.
[[noreturn]] void end_by(int signal) {
    ::signal(signal, SIG_DFL);
    ::raise(signal);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::_exit(128 + signal);  // not reached: the signal ends the process first
}

[[noreturn]] void carry_out_stop(int signal) {
    if (!interrupts_build.load()) ::_exit(0);
    if (::getpid() == installer.load()) {
        const Line& line = lines[current_line.load()];
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.text, line.size);
        end_children();
    }
    end_by(signal);
}

void on_stop_signal(int signal) {
    int none = 0;
    pending_signal.compare_exchange_strong(none, signal);
    if (deferring.load() == 0) carry_out_stop(pending_signal.load());
}

}  // namespace

void install_stop_signals(OnStop meaning) {
    interrupts_build.store(meaning == OnStop::InterruptBuild);
    put(lines[current_line.load()], "mivo: the build was interrupted");
    installer.store(::getpid());
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);  // one stop at a time
    sigaddset(&action.sa_mask, SIGTERM);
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

void set_interruption_line(std::string_view text) {
    const int next = 1 - current_line.load();
    put(lines[next], text);
    current_line.store(next);
}

void end_on_stop(pid_t child) {
    for (std::atomic<pid_t>& slot : children) {
        pid_t free = 0;
        if (slot.compare_exchange_strong(free, child)) return;
    }
}

void forget_on_stop(pid_t child) {
    for (std::atomic<pid_t>& slot : children) {
        pid_t held = child;
        if (slot.compare_exchange_strong(held, 0)) return;
    }
}

StopSignalsDeferred::StopSignalsDeferred() { deferring.fetch_add(1); }

StopSignalsDeferred::~StopSignalsDeferred() {
    if (deferring.fetch_sub(1) == 1 && pending_signal.load() != 0) carry_out_stop(pending_signal.load());
}

bool stop_signal_waiting() { return pending_signal.load() != 0; }

}  // namespace mivo
