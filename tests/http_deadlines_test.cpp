/*
 * Runs DeadlineQueues, LoopClock and connection_table_size through fixed cases, without a server
 * or a socket. The queue tests pass in made-up times, so they do not sleep and their deadlines are
 * exact; the clock test measures real time. A script is a list of steps played in order against
 * one set of queues. Each step builds on the state the earlier ones left, so moving or dropping a
 * step changes what the later ones must expect.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http/deadlines.hpp"
#include "http/listener.hpp"

namespace mivo::http {
namespace {

using namespace std::chrono_literals;
using Time = DeadlineQueues::Time;

// One step of a script run against three queues of spans 10, 20 and 5:
// at time `at`, start key in queue, stop key, or destroy key's timer; then
// the keys that expire by `at` come out in this order.
struct Step {
    enum Kind { Start, Stop, Destroy, Expire } kind;
    int at;
    std::uint64_t key = 0;
    // Read for Start steps alone; the other kinds leave it at 0 and nothing looks at it.
    std::size_t queue = 0;
    std::vector<std::pair<std::uint64_t, std::size_t>> expired = {};  // key and queue
    std::optional<int> earliest = std::nullopt;                       // after the step; nullopt: none runs
};

struct Script {
    std::string name;
    std::vector<Step> steps;
};

Time at(int units) { return Time{} + std::chrono::milliseconds(units); }

TEST(DeadlineQueues, ExpireInDeadlineOrderAcrossQueues) {
    using S = Step;
    // A deadline is the start time plus the span of the queue. In the restart script key 1 starts
    // at 0 (deadline 10) and key 2 at 1 (deadline 11); restarting key 1 at 5 moves it to 15, so
    // the earliest deadline becomes 11 and key 2 comes out first.
    const std::vector<Script> scripts = {
        {"one timer",
         {{S::Start, 0, 1, 0, {}, 10}, {S::Expire, 9, 0, 0, {}, 10}, {S::Expire, 10, 0, 0, {{1, 0}}, std::nullopt}}},
        {"queues interleave by deadline",
         {{S::Start, 0, 1, 1, {}, 20},
          {S::Start, 1, 2, 0, {}, 11},
          {S::Start, 2, 3, 2, {}, 7},
          {S::Expire, 30, 0, 0, {{3, 2}, {2, 0}, {1, 1}}, std::nullopt}}},
        {"a restart moves the timer to the end of its queue",
         {{S::Start, 0, 1, 0, {}, 10},
          {S::Start, 1, 2, 0, {}, 10},
          {S::Start, 5, 1, 0, {}, 11},
          {S::Expire, 11, 0, 0, {{2, 0}}, 15},
          {S::Expire, 15, 0, 0, {{1, 0}}, std::nullopt}}},
        {"a start in another queue leaves the first",
         {{S::Start, 0, 1, 0, {}, 10}, {S::Start, 1, 1, 2, {}, 6}, {S::Expire, 6, 0, 0, {{1, 2}}, std::nullopt}}},
        {"stopped timers never expire",
         {{S::Start, 0, 1, 0, {}, 10},
          {S::Start, 0, 2, 0, {}, 10},
          {S::Stop, 1, 1, 0, {}, 10},
          {S::Stop, 1, 1, 0, {}, 10},
          {S::Expire, 50, 0, 0, {{2, 0}}, std::nullopt}}},
        {"a destroyed timer leaves its queue",
         {{S::Start, 0, 1, 1, {}, 20},
          {S::Start, 0, 2, 1, {}, 20},
          {S::Destroy, 1, 1, 0, {}, 20},
          {S::Expire, 50, 0, 0, {{2, 1}}, std::nullopt}}},
        {"a deadline at the same time as now has passed",
         {{S::Start, 3, 1, 2, {}, 8}, {S::Expire, 8, 0, 0, {{1, 2}}, std::nullopt}}},
    };
    for (const auto& script : scripts) {
        SCOPED_TRACE(script.name);
        DeadlineQueues queues({10ms, 20ms, 5ms});
        std::map<std::uint64_t, std::unique_ptr<DeadlineQueues::Timer>> timers;
        // Makes the timer at its first use and returns the same one afterwards, so a second Start
        // of a key is a restart and not a new timer.
        auto timer = [&](std::uint64_t key) -> DeadlineQueues::Timer& {
            auto& slot = timers[key];
            if (!slot) slot = std::make_unique<DeadlineQueues::Timer>(queues, key);
            return *slot;
        };
        for (std::size_t i = 0; i < script.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            const Step& step = script.steps[i];
            switch (step.kind) {
                case Step::Start:
                    queues.start(timer(step.key), step.queue, at(step.at));
                    EXPECT_TRUE(timer(step.key).running());
                    EXPECT_EQ(timer(step.key).queue(), step.queue);
                    break;
                case Step::Stop:
                    queues.stop(timer(step.key));
                    EXPECT_FALSE(timer(step.key).running());
                    break;
                // Erasing destroys the timer while it may still be running, so its destructor has
                // to take it out of its queue.
                case Step::Destroy: timers.erase(step.key); break;
                case Step::Expire: {
                    std::vector<std::pair<std::uint64_t, std::size_t>> expired;
                    // One expired timer comes out per call, and it has already stopped running by
                    // the time its key is returned.
                    while (const auto next = queues.take_expired(at(step.at))) {
                        expired.emplace_back(next->key, next->queue);
                        EXPECT_FALSE(timer(next->key).running());
                    }
                    EXPECT_EQ(expired, step.expired);
                    break;
                }
            }
            const auto earliest = queues.earliest();
            EXPECT_EQ(earliest.has_value(), step.earliest.has_value());
            if (earliest && step.earliest) EXPECT_EQ(*earliest, at(*step.earliest));
        }
    }
}

TEST(DeadlineQueues, FindTheOldestTimerOfAQueueThatQualifies) {
    DeadlineQueues queues({10ms, 10ms});
    DeadlineQueues::Timer a(queues, 1), b(queues, 2), c(queues, 3), other(queues, 4);
    queues.start(a, 0, at(0));
    queues.start(b, 0, at(1));
    queues.start(c, 0, at(2));
    queues.start(other, 1, at(0));
    EXPECT_EQ(queues.first_in(0, [](std::uint64_t) { return true; }), 1u);
    // Keys 1, 2 and 3 wait in queue 0 in that order; 1 and 2 do not qualify, so 3 is found. Key 4
    // does run, but in queue 1, so the search below for it in queue 0 finds nothing.
    EXPECT_EQ(queues.first_in(0, [](std::uint64_t key) { return key % 2 == 1 && key > 1; }), 3u);
    EXPECT_EQ(queues.first_in(0, [](std::uint64_t key) { return key == 4; }), std::nullopt);
    EXPECT_EQ(queues.size(0), 3u);
    EXPECT_EQ(queues.size(1), 1u);
}

TEST(LoopClock, StandsStillWhileHeld) {
    LoopClock clock;
    const Time before = clock.now();
    clock.hold();
    std::this_thread::sleep_for(50ms);
    clock.release();
    // The 50 ms slept while held stay out of the clock after the release too: it goes on from
    // where it stood and does not jump ahead.
    EXPECT_LT(clock.now() - before, 40ms);
    EXPECT_GE(clock.now(), before);
}

struct TableSizeCase {
    std::uint64_t descriptor_limit;
    std::size_t ceiling;
    std::size_t expected;
};

TEST(ConnectionTableSize, KeepsDescriptorsInReserveUnderTheLimit) {
    // The result is the larger of the limit less 64 and half the limit, and at least 1: 1024 gives
    // 960, while 100 gives 50, as 36 would be less than half. A ceiling other than 0 then caps it,
    // so 20000 with 4096 gives 4096.
    const std::vector<TableSizeCase> cases = {
        {1024, 0, 960}, {256, 0, 192}, {20000, 0, 19936}, {20000, 4096, 4096}, {256, 4, 4},
        {128, 0, 64},   {100, 0, 50},  {1, 0, 1},         {0, 0, 1},           {~std::uint64_t{0}, 0, SIZE_MAX - 64},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(connection_table_size(c.descriptor_limit, c.ceiling), c.expected)
            << c.descriptor_limit << " descriptors, at most " << c.ceiling;
    }
}

}  // namespace
}  // namespace mivo::http
