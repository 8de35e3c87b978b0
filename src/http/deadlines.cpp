/*
 * Keeps running timers in one list per fixed span and finds the next to expire by comparing the
 * list fronts. This relies on start appending with a time that never goes back, which keeps each
 * list sorted. Timers hold their own list position, so stopping needs no search.
 */
#include "http/deadlines.hpp"

#include <utility>

namespace mivo::http {

DeadlineQueues::DeadlineQueues(std::vector<Span> spans) : spans_(std::move(spans)), queues_(spans_.size()) {}

void DeadlineQueues::start(Timer& timer, std::size_t queue, Time now) {
    auto& timers = queues_[queue];
    if (timer.queue_ == queue) {
        // Splicing moves the node without allocating, and position_ stays valid.
        timers.splice(timers.end(), timers, timer.position_);
    } else {
        stop(timer);
        timer.position_ = timers.insert(timers.end(), &timer);
        timer.queue_ = queue;
    }
    timer.deadline_ = now + spans_[queue];
}

void DeadlineQueues::stop(Timer& timer) {
    // Lets a timer that is not running be stopped, as start and the destructor may do.
    if (timer.queue_ == none) return;
    queues_[timer.queue_].erase(timer.position_);
    timer.queue_ = none;
}

std::optional<DeadlineQueues::Time> DeadlineQueues::earliest() const {
    std::optional<Time> earliest;
    for (const auto& timers : queues_) {
        if (!timers.empty() && (!earliest || timers.front()->deadline_ < *earliest)) {
            earliest = timers.front()->deadline_;
        }
    }
    return earliest;
}

std::optional<DeadlineQueues::Expired> DeadlineQueues::take_expired(Time now) {
    Timer* first = nullptr;
    for (const auto& timers : queues_) {
        if (!timers.empty() && timers.front()->deadline_ <= now &&
            (first == nullptr || timers.front()->deadline_ < first->deadline_)) {
            first = timers.front();
        }
    }
    if (first == nullptr) return std::nullopt;
    // Copied before stop, which resets queue_ to none.
    const Expired expired{first->key_, first->queue_};
    stop(*first);
    return expired;
}

}  // namespace mivo::http
