#include "run/build-workers.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "base/stop-signals.hpp"
#include "base/unique-fd.hpp"
#include "lisp/bridge.hpp"

namespace mivo {

namespace {

// Pages given to a worker before it has finished the first, enough that it
// does not wait for the parent while the parent takes the outcomes of the
// others or plans; and the bytes of their names, fewer than a pipe holds, so
// that handing them out never waits for a worker.
constexpr std::size_t kPagesInFlight = 48;
constexpr std::size_t kBytesInFlight = 32 * 1024;

// Pages planned a step (PLAN-MORE) before the workers are looked after again.
constexpr int kPagesPlannedAStep = 96;

// How long a parent that has to wait for outcomes lets them gather first. A
// worker's write to a parent asleep in poll wakes it, and on a virtual
// machine that costs the worker more than writing its page: with two workers
// a twentieth of their time.  A page takes longer than this, and each worker
// has many in hand.
constexpr long kOutcomesGatherNs = 200'000;

// Parent to worker: a PageHeader, then the bytes of the page source's file
// name and of the page's. Worker to parent: an OutcomeHeader, then the bytes
// of its fields one after the other.
using Word = std::uint32_t;

struct PageHeader {
    Word page = 0;
    Word source_length = 0;
    Word page_length = 0;
};

// The fields of an outcome, as BUILD-PLANNED-PAGE gives them: UTF-8 texts,
// empty for none.
enum Field : std::size_t { kName, kFailure, kEntry, kFields };

struct OutcomeHeader {
    Word page = 0;
    Word reported = 0;  // 0 when the worker could not tell the outcome
    Word lengths[kFields] = {};
};

bool read_all(int fd, void* data, std::size_t size) {
    char* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::read(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool read_text(int fd, std::string& text, std::size_t size) {
    text.resize(size);
    return read_all(fd, text.data(), size);
}

// What the parent sends a worker to build page number PAGE from the file
// SOURCE into the file PAGE_NAME.
std::string page_message(Word page, std::string_view source, std::string_view page_name) {
    const PageHeader header{page, static_cast<Word>(source.size()), static_cast<Word>(page_name.size())};
    std::string message(reinterpret_cast<const char*>(&header), sizeof header);
    message += source;
    message += page_name;
    return message;
}

// The outcome of building page number PAGE from SOURCE into PAGE_NAME in
// this worker, ready to send.
std::string outcome_record(Word page, const std::string& source, const std::string& page_name) {
    const auto built = lisp::call_texts("BUILD-PLANNED-PAGE", {lisp::bytes(source), lisp::bytes(page_name)});
    static_assert(std::tuple_size_v<lisp::Texts> == kFields);
    OutcomeHeader header;
    header.page = page;
    if (built.ok && std::ranges::all_of(built.value, [](const auto& field) { return field.has_value(); })) {
        header.reported = 1;
    }
    std::string record(sizeof header, '\0');
    for (std::size_t field = 0; header.reported != 0 && field < kFields; ++field) {
        header.lengths[field] = static_cast<Word>(built.value[field]->size());
        record += *built.value[field];
    }
    std::memcpy(record.data(), &header, sizeof header);
    return record;
}

// The worker's life: build each page it is given, send the outcome; end
// when the parent closes the pipe.
[[noreturn]] void work(int pages_in, int outcomes_out) {
    PageHeader header;
    std::string source;
    std::string page_name;
    while (read_all(pages_in, &header, sizeof header) && read_text(pages_in, source, header.source_length) &&
           read_text(pages_in, page_name, header.page_length)) {
        const std::string record = outcome_record(header.page, source, page_name);
        if (write_all(outcomes_out, record) != 0) break;
    }
    lisp::flush_console();
    ::_exit(0);
}

std::string how_it_ended(int status) {
    if (WIFSIGNALED(status)) {
        return "killed by signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
    }
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    return "ended";
}

// Pages planned one after the other in one directory: FIRST to LAST - 1,
// NEXT the first not handed out yet, and how many WORKERS take from it.
struct Run {
    std::string directory;
    Word next = 0;
    Word last = 0;
    std::size_t workers = 0;
    bool open() const { return next < last; }
};

// How many open runs, oldest first, a worker looks at for one to move to.
constexpr std::size_t kRunsLookedAt = 64;

constexpr std::size_t kNoRun = static_cast<std::size_t>(-1);

struct Worker {
    pid_t pid = -1;
    std::size_t run = kNoRun;      // the run it takes pages from
    UniqueFd pages;                // the parent's end: pages to build
    UniqueFd outcomes;             // the parent's end: outcomes of pages built
    std::deque<Word> given;        // pages handed out and not yet answered, in order
    std::size_t given_bytes = 0;   // of their messages
    std::string unsent;            // messages of pages given, to write
    std::string received;          // bytes of outcomes not yet complete
};

class Pool {
  public:
    explicit Pool(int workers) : wanted_(static_cast<std::size_t>(workers)) {}

    // Plans the build a step at a time, handing out each step's pages;
    // then waits for every outcome. The failure of a plan's step, if one
    // ends the plan early; the pages planned before it are built.
    std::optional<lisp::Failure> run() {
        std::optional<lisp::Failure> failure;
        for (;;) {
            const auto planned = lisp::call_bytes("PLAN-MORE", {lisp::integer(kPagesPlannedAStep)});
            if (!planned.ok) failure = planned.failure;
            if (!planned.ok || planned.value.empty()) break;
            add_pages(planned.value);
            look_after_workers(false);
        }
        while (answered_ < messages_.size()) look_after_workers(true);
        for (Worker& worker : workers_) worker.pages.reset();
        for (Worker& worker : workers_) {
            ::waitpid(worker.pid, nullptr, 0);
            forget_on_stop(worker.pid);
        }
        return failure;
    }

  private:
    std::size_t wanted_;
    std::vector<std::string> messages_;  // of each page planned, by number
    std::vector<Run> runs_;              // the pages planned, in order
    std::deque<std::size_t> open_runs_;  // runs with pages not handed out, in order
    std::size_t unhanded_ = 0;           // pages of the runs not handed out
    std::deque<Word> returned_;          // pages of a dead worker that it had not begun
    std::size_t answered_ = 0;
    std::vector<Worker> workers_;

    // NAMES: for each page planned, its source's and its own file name,
    // each followed by a NUL.
    void add_pages(std::string_view names) {
        while (!names.empty()) {
            const std::size_t source_end = names.find('\0');
            const std::size_t page_end = names.find('\0', source_end + 1);
            if (source_end == std::string_view::npos || page_end == std::string_view::npos) return;
            const std::string_view page_name = names.substr(source_end + 1, page_end - source_end - 1);
            const auto number = static_cast<Word>(messages_.size());
            messages_.push_back(page_message(number, names.substr(0, source_end), page_name));
            add_to_runs(number, page_name.substr(0, page_name.rfind('/') + 1));
            names.remove_prefix(page_end + 1);
        }
    }

    void add_to_runs(Word page, std::string_view directory) {
        if (runs_.empty() || runs_.back().directory != directory || !runs_.back().open()) {
            runs_.push_back({std::string(directory), page, page, 0});
            open_runs_.push_back(runs_.size() - 1);
        }
        ++runs_.back().last;
        ++unhanded_;
    }

    std::size_t pages_to_give() const { return returned_.size() + unhanded_; }

    // The next page for WORKER. Workers take pages of different directories
    // where they can: the kernel makes those that add files to one directory
    // queue for it.
    Word take_page(Worker& worker) {
        if (!returned_.empty()) {
            const Word page = returned_.front();
            returned_.pop_front();
            return page;
        }
        while (!runs_[open_runs_.front()].open()) open_runs_.pop_front();
        std::size_t best = open_runs_.front();
        for (std::size_t i = 0; i < open_runs_.size() && i < kRunsLookedAt; ++i) {
            const Run& run = runs_[open_runs_[i]];
            if (run.open() && run.workers < runs_[best].workers) best = open_runs_[i];
        }
        const bool stays = worker.run != kNoRun && runs_[worker.run].open() &&
                           runs_[worker.run].workers <= runs_[best].workers + 1;
        if (!stays) {
            if (worker.run != kNoRun) --runs_[worker.run].workers;
            ++runs_[best].workers;
            worker.run = best;
        }
        --unhanded_;
        return runs_[worker.run].next++;
    }

    void leave_run(Worker& worker) {
        if (worker.run != kNoRun) --runs_[worker.run].workers;
        worker.run = kNoRun;
    }

    // Hands out what the workers may take, starting a worker for a page
    // whenever none is idle and fewer than wanted run, and records the
    // outcomes that are in; with WAIT, waits for one first. Every planned
    // page goes to a worker or becomes a failure.
    void look_after_workers(bool wait) {
        hand_out();
        if (workers_.empty() && pages_to_give() > 0) {
            fail_remaining("no worker process could be started: " + std::string(std::strerror(errno)));
            return;
        }
        wait_for_outcomes(wait);
    }

    // One page at a time to the worker with the fewest, so that the first
    // pages of a build are shared among all the workers.
    void hand_out() {
        while (pages_to_give() > 0) {
            Worker* fewest = workers_.empty() ? nullptr : &workers_.front();
            for (Worker& worker : workers_) {
                if (worker.given.size() < fewest->given.size()) fewest = &worker;
            }
            if ((fewest == nullptr || !fewest->given.empty()) && workers_.size() < wanted_ && start_worker())
                fewest = &workers_.back();
            if (fewest == nullptr || !give(*fewest)) break;
        }
        for (Worker& worker : workers_) {
            write_all(worker.pages.get(), worker.unsent);  // when it died, seen as its end
            worker.unsent.clear();
        }
    }

    // Hands WORKER the next page, unless it has as many as it may take.
    bool give(Worker& worker) {
        constexpr std::size_t largest_message = sizeof(PageHeader) + 2 * PATH_MAX;
        if (worker.given.size() >= kPagesInFlight ||
            (!worker.given.empty() && worker.given_bytes + largest_message > kBytesInFlight))
            return false;
        const Word page = take_page(worker);
        const std::string& message = messages_[page];
        worker.given.push_back(page);
        worker.given_bytes += message.size();
        worker.unsent += message;
        return true;
    }

    bool start_worker() {
        int to_worker[2];
        int from_worker[2];
        if (::pipe2(to_worker, O_CLOEXEC) != 0) return false;
        if (::pipe2(from_worker, O_CLOEXEC) != 0) {
            ::close(to_worker[0]);
            ::close(to_worker[1]);
            return false;
        }
        const pid_t pid = lisp::fork_process();
        if (pid < 0) {
            const int error = errno;
            for (int fd : {to_worker[0], to_worker[1], from_worker[0], from_worker[1]}) ::close(fd);
            errno = error;
            return false;
        }
        if (pid == 0) {
            for (Worker& worker : workers_) {
                worker.pages.reset();
                worker.outcomes.reset();
            }
            ::close(to_worker[1]);
            ::close(from_worker[0]);
            work(to_worker[0], from_worker[1]);
        }
        ::close(to_worker[0]);
        ::close(from_worker[1]);
        Worker& worker = workers_.emplace_back();
        worker.pid = pid;
        end_on_stop(pid);
        worker.pages.reset(to_worker[1]);
        worker.outcomes.reset(from_worker[0]);
        return true;
    }

    void wait_for_outcomes(bool wait) {
        std::vector<pollfd> watched;
        for (const Worker& worker : workers_) watched.push_back({worker.outcomes.get(), POLLIN, 0});
        if (watched.empty()) return;
        if (wait) {
            const timespec gather{0, kOutcomesGatherNs};
            ::nanosleep(&gather, nullptr);  // EINTR: poll says what is in
        }
        if (::poll(watched.data(), watched.size(), wait ? -1 : 0) < 0) return;  // EINTR: look again
        const std::size_t answered = answered_;
        for (std::size_t i = watched.size(); i-- > 0;) {
            if (watched[i].revents != 0) read_from(i);
        }
        if (answered_ != answered) print_ready_steps();
    }

    // Once for all the outcomes that came in together: a line each, and
    // one write.
    static void print_ready_steps() {
        const auto printed = lisp::call_bool("PRINT-READY-STEPS");
        if (!printed.ok) std::fprintf(stderr, "mivo: the pages built cannot be printed:%s\n", printed.failure.report.c_str());
    }

    void read_from(std::size_t index) {
        Worker& worker = workers_[index];
        char buffer[1 << 16];
        const ssize_t n = ::read(worker.outcomes.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) return;
        if (n <= 0) {
            ended(index);
            return;
        }
        worker.received.append(buffer, static_cast<std::size_t>(n));
        while (take_outcome(worker)) {
        }
    }

    // Records one complete outcome from WORKER's bytes, if there is one.
    bool take_outcome(Worker& worker) {
        OutcomeHeader header;
        if (worker.received.size() < sizeof header) return false;
        std::memcpy(&header, worker.received.data(), sizeof header);
        std::size_t size = sizeof header;
        for (const Word length : header.lengths) size += length;
        if (worker.received.size() < size) return false;
        std::string_view fields[kFields];
        std::size_t start = sizeof header;
        for (std::size_t field = 0; field < kFields; ++field) {
            fields[field] = std::string_view(worker.received).substr(start, header.lengths[field]);
            start += header.lengths[field];
        }
        if (!worker.given.empty() && worker.given.front() == header.page) {
            worker.given.pop_front();
            worker.given_bytes -= messages_[header.page].size();
        }
        if (header.reported == 0) {
            record_death(header.page, "the worker could not report the outcome of this page");
        } else {
            record(header.page, fields);
        }
        worker.received.erase(0, size);
        return true;
    }

    void record(Word page, const std::string_view (&fields)[kFields]) {
        const auto text_or_nil = [](std::string_view text) { return text.empty() ? lisp::nil() : lisp::text(text); };
        note_recorded(
            lisp::call_bool("RECORD-PLANNED-PAGE", {lisp::integer(page), text_or_nil(fields[kName]),
                                                    text_or_nil(fields[kFailure]), text_or_nil(fields[kEntry])}));
    }

    void record_death(Word page, const std::string& why) {
        note_recorded(
            lisp::call_bool("RECORD-PLANNED-PAGE", {lisp::integer(page), lisp::nil(), lisp::text(why), lisp::nil()}));
    }

    void note_recorded(const lisp::Result<bool>& recorded) {
        ++answered_;
        if (!recorded.ok) {
            std::fprintf(stderr, "mivo: the outcome of a page cannot be recorded:%s\n",
                         recorded.failure.report.c_str());
        }
    }

    // The worker at INDEX closed its end: it finished, or it died. Its
    // place is taken when pages wait (look_after_workers).
    void ended(std::size_t index) {
        Worker& worker = workers_[index];
        int status = 0;
        worker.pages.reset();
        ::waitpid(worker.pid, &status, 0);
        forget_on_stop(worker.pid);
        if (!worker.given.empty()) {
            record_death(worker.given.front(), "the worker process building it " + how_it_ended(status));
            worker.given.pop_front();
            returned_.insert(returned_.end(), worker.given.begin(), worker.given.end());
        }
        leave_run(worker);
        workers_.erase(workers_.begin() + static_cast<std::ptrdiff_t>(index));
    }

    void fail_remaining(const std::string& why) {
        Worker none;
        while (pages_to_give() > 0) record_death(take_page(none), why);
        leave_run(none);
    }
};

}  // namespace

int usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::max(1, CPU_COUNT(&set));
}

std::optional<lisp::Failure> build_in_workers(int workers) { return Pool(workers).run(); }

}  // namespace mivo
