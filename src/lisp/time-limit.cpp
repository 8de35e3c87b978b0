// The build time limit: a watchdog thread that interrupts a page evaluation
// which runs longer than the configured number of seconds.  Its natives are
// %ARM-TIME-LIMIT and %DISARM-TIME-LIMIT (mivo::natives::time_limit).
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "lisp/bridge.hpp"

namespace mivo {

namespace {

using Clock = std::chrono::steady_clock;

cl_object main_process = ECL_NIL;
cl_object interrupt_function = ECL_NIL;

// Shared between the Lisp thread, which sets and clears the deadline, and
// the watchdog, which waits for it. Only the watchdog calls into ECL from its
// side, and only to interrupt the Lisp thread.
//
// Setting and clearing wake the watchdog only when it would otherwise sleep
// past the new deadline: a build arms and disarms once a page, and waking
// another thread each time costs more than many a page's evaluation. A
// watchdog that wakes for an old deadline looks at the current one and
// sleeps on.
struct Watchdog {
    std::mutex mutex;
    std::condition_variable changed;
    bool deadline_set = false;
    Clock::time_point deadline;
    bool sleeping_timed = false;  // in a timed wait, until wakes_at
    Clock::time_point wakes_at;
    std::thread thread;

    void run() {
        ecl_import_current_thread(ECL_NIL, ECL_NIL);
        std::unique_lock lock(mutex);
        while (true) {
            changed.wait(lock, [&] { return deadline_set; });
            while (deadline_set && Clock::now() < deadline) {
                sleeping_timed = true;
                wakes_at = deadline;
                changed.wait_until(lock, wakes_at);
                sleeping_timed = false;
            }
            if (deadline_set) {
                // Again each second until the evaluation is over: a page may
                // catch the condition, or loop in a cleanup form.
                deadline = Clock::now() + std::chrono::seconds(1);
                lock.unlock();
                // The function acts only while an evaluation is still under way.
                mp_interrupt_process(main_process, interrupt_function);
                lock.lock();
            }
        }
    }
};

Watchdog* watchdog = nullptr;  // lives until the process ends

// A process forked from this one (a build worker) has no watchdog thread:
// it starts its own when it first arms, and leaves this one's state alone.
void forget_watchdog_in_child() { watchdog = nullptr; }

void set_deadline(double seconds) {
    if (watchdog == nullptr) {
        static const bool registered = ::pthread_atfork(nullptr, nullptr, forget_watchdog_in_child) == 0;
        (void)registered;
        watchdog = new Watchdog;
        watchdog->thread = std::thread([] { watchdog->run(); });
        watchdog->thread.detach();
    }
    bool wake = false;
    {
        std::lock_guard lock(watchdog->mutex);
        watchdog->deadline_set = true;
        watchdog->deadline =
            Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        wake = !watchdog->sleeping_timed || watchdog->deadline < watchdog->wakes_at;
    }
    if (wake) watchdog->changed.notify_all();
}

// The watchdog sleeps on: when it wakes, it finds no deadline.
void clear_deadline() {
    if (watchdog == nullptr) return;
    std::lock_guard lock(watchdog->mutex);
    watchdog->deadline_set = false;
}

// (%arm-time-limit seconds) => NIL.  SECONDS is a positive real.  Called on
// the thread whose evaluations the watchdog interrupts.
cl_object native_arm_time_limit(cl_object seconds) {
    const cl_env_ptr env = ecl_process_env();
    const double value = ecl_to_double(seconds);
    if (main_process == ECL_NIL) {
        lisp::set_root(main_process, mp_current_process());
        lisp::set_root(interrupt_function, lisp::symbol("MIVO", "TIME-LIMIT-INTERRUPT"));
    }
    lisp::without_interrupts([&] {
        set_deadline(value);
        return 0;
    });
    ecl_return1(env, ECL_NIL);
}

// (%disarm-time-limit) => NIL.
cl_object native_disarm_time_limit() {
    const cl_env_ptr env = ecl_process_env();
    lisp::without_interrupts([] {
        clear_deadline();
        return 0;
    });
    ecl_return1(env, ECL_NIL);
}

const lisp::Native time_limit_natives[] = {
    lisp::native<"%ARM-TIME-LIMIT", native_arm_time_limit>(),
    lisp::native<"%DISARM-TIME-LIMIT", native_disarm_time_limit>(),
};

}  // namespace

namespace natives {

extern const lisp::NativeTable time_limit;
const lisp::NativeTable time_limit = time_limit_natives;

}  // namespace natives

}  // namespace mivo
