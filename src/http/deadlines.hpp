#pragma once

// The connection loop's clock and its deadlines.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <vector>

namespace mivo::http {

// The loop's own clock: steady time that stands still while a request
// handler holds the loop, so that a long build does not count against the
// connections that had to wait for it.
class LoopClock {
  public:
    using Time = std::chrono::steady_clock::time_point;

    Time now() const { return std::chrono::steady_clock::now() - held_; }

    // Time between hold() and release() does not pass on this clock.
    void hold() { held_since_ = std::chrono::steady_clock::now(); }
    void release() { held_ += std::chrono::steady_clock::now() - held_since_; }

  private:
    std::chrono::steady_clock::duration held_{};
    std::chrono::steady_clock::time_point held_since_;
};

// Deadlines in a few queues of fixed spans, one queue for each kind of wait.
// A deadline (re)started lands at the end of its queue, so each queue stays
// sorted by deadline and the earliest deadline is at one of the fronts.
class DeadlineQueues {
  public:
    using Time = LoopClock::Time;
    using Span = std::chrono::steady_clock::duration;

    // The deadline of one timed thing, named by its key; in at most one queue
    // at a time. It leaves its queue when destroyed, so a deadline never
    // outlives what it times.
    class Timer {
      public:
        Timer(DeadlineQueues& queues, std::uint64_t key) : queues_(queues), key_(key) {}
        Timer(const Timer&) = delete;
        Timer& operator=(const Timer&) = delete;
        ~Timer() { queues_.stop(*this); }

        std::uint64_t key() const { return key_; }
        bool running() const { return queue_ != none; }
        std::size_t queue() const { return queue_; }
        Time deadline() const { return deadline_; }

      private:
        friend class DeadlineQueues;
        DeadlineQueues& queues_;
        std::uint64_t key_;
        std::size_t queue_ = none;
        Time deadline_{};
        std::list<Timer*>::iterator position_;
    };

    struct Expired {
        std::uint64_t key;
        std::size_t queue;
    };

    static constexpr std::size_t none = SIZE_MAX;

    // One queue per span, numbered in the order given.
    explicit DeadlineQueues(std::vector<Span> spans);

    // Sets the timer's deadline to now plus the queue's span, moving it to
    // that queue. `now` must not go back between calls.
    void start(Timer& timer, std::size_t queue, Time now);
    void stop(Timer& timer);

    // The earliest deadline of all, or nullopt when no timer runs.
    std::optional<Time> earliest() const;
    // Stops the timer whose deadline passed first (at or before now) and
    // names it; nullopt when no deadline has passed.
    std::optional<Expired> take_expired(Time now);
    // The key of the first timer of the queue (the oldest started) for which
    // `wanted` holds, or nullopt.
    template <class Predicate>
    std::optional<std::uint64_t> first_in(std::size_t queue, Predicate wanted) const {
        for (const Timer* timer : queues_[queue]) {
            if (wanted(timer->key_)) return timer->key_;
        }
        return std::nullopt;
    }
    std::size_t size(std::size_t queue) const { return queues_[queue].size(); }

  private:
    std::vector<Span> spans_;
    std::vector<std::list<Timer*>> queues_;
};

}  // namespace mivo::http
