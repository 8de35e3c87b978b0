#include "time-limit.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "bridge.hpp"

namespace mivo {

namespace {

using Clock = std::chrono::steady_clock;

cl_object main_process = ECL_NIL;
cl_object interrupt_function = ECL_NIL;

// Shared between the Lisp thread, which arms and disarms, and the watchdog,
// which waits for the deadline. Only the watchdog calls into ECL from its
// side, and only to interrupt the Lisp thread.
struct Watchdog {
    std::mutex mutex;
    std::condition_variable changed;
    bool armed = false;
    unsigned long generation = 0;
    Clock::time_point deadline;
    std::thread thread;

    void run() {
        ecl_import_current_thread(ECL_NIL, ECL_NIL);
        std::unique_lock lock(mutex);
        while (true) {
            changed.wait(lock, [&] { return armed; });
            const unsigned long current = generation;
            const bool expired = !changed.wait_until(lock, deadline, [&] {
                return !armed || generation != current;
            });
            if (expired && armed && generation == current) {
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

void arm(double seconds) {
    if (watchdog == nullptr) {
        watchdog = new Watchdog;
        watchdog->thread = std::thread([] { watchdog->run(); });
        watchdog->thread.detach();
    }
    {
        std::lock_guard lock(watchdog->mutex);
        watchdog->armed = true;
        ++watchdog->generation;
        watchdog->deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                std::chrono::duration<double>(seconds));
    }
    watchdog->changed.notify_all();
}

void disarm() {
    if (watchdog == nullptr) return;
    {
        std::lock_guard lock(watchdog->mutex);
        watchdog->armed = false;
        ++watchdog->generation;
    }
    watchdog->changed.notify_all();
}

// (%arm-time-limit seconds) => NIL.  SECONDS is a positive real.
cl_object native_arm(cl_object seconds) {
    const cl_env_ptr env = ecl_process_env();
    const double value = ecl_to_double(seconds);
    ecl_disable_interrupts_env(env);
    arm(value);
    ecl_enable_interrupts_env(env);
    ecl_return1(env, ECL_NIL);
}

// (%disarm-time-limit) => NIL.
cl_object native_disarm() {
    const cl_env_ptr env = ecl_process_env();
    ecl_disable_interrupts_env(env);
    disarm();
    ecl_enable_interrupts_env(env);
    ecl_return1(env, ECL_NIL);
}

}  // namespace

void define_time_limit_natives() {
    lisp::keep(main_process, mp_current_process());
    lisp::keep(interrupt_function, lisp::eval_text("(lambda () (mivo::time-limit-interrupt))").value);
    static const lisp::Native natives[] = {
        {"%ARM-TIME-LIMIT", reinterpret_cast<void*>(native_arm), 1, false, nullptr},
        {"%DISARM-TIME-LIMIT", reinterpret_cast<void*>(native_disarm), 0, false, nullptr},
    };
    lisp::define_natives(natives);
}

}  // namespace mivo
