#include "run/build-workers.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "base/stop-signals.hpp"
#include "base/unique-fd.hpp"
#include "lisp/bridge.hpp"

namespace mivo {

namespace {

// Pages given to a worker before it has finished the first, enough that it
// does not wait for the parent while the parent takes the outcomes of the
// others.
constexpr std::size_t kPagesInFlight = 16;

// Parent to worker: a page number (4 bytes). Worker to parent: an
// OutcomeHeader, then the bytes of its fields one after the other.
using Word = std::uint32_t;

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

// The outcome of building PAGE in this worker, ready to send.
std::string outcome_record(Word page) {
    const auto built = lisp::call_texts("BUILD-PLANNED-PAGE", {lisp::integer(page)});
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
    Word page = 0;
    while (read_all(pages_in, &page, sizeof page)) {
        const std::string record = outcome_record(page);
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

// Pages first to last - 1 of the plan, not yet handed out.
struct Range {
    Word first = 0;
    Word last = 0;
    Word size() const { return last - first; }
};

struct Worker {
    pid_t pid = -1;
    std::size_t slot = 0;    // its range of pages in the pool
    UniqueFd pages;          // the parent's end: page numbers to build
    UniqueFd outcomes;       // the parent's end: outcomes of pages built
    std::deque<Word> given;  // pages handed out and not yet answered, in order
    std::string received;    // bytes of outcomes not yet complete
};

class Pool {
  public:
    // Each worker starts on its own stretch of the plan, in the walk's
    // order: workers mostly write into different directories, whose locks
    // the kernel would otherwise make them queue for at every new file.
    Pool(int workers, int pages) : wanted_(workers), pages_(static_cast<Word>(pages)), unhanded_(pages_) {
        const Word count = static_cast<Word>(workers);
        for (Word i = 0; i < count; ++i)
            ranges_.push_back({pages_ / count * i + std::min(i, pages_ % count),
                               pages_ / count * (i + 1) + std::min(i + 1, pages_ % count)});
    }

    void run() {
        for (std::size_t slot = 0; slot < ranges_.size() && has_pages_to_give(); ++slot) {
            if (!start_worker(slot)) break;
        }
        if (workers_.empty())
            fail_remaining("no worker process could be started: " + std::string(std::strerror(errno)));
        while (answered_ < pages_) {
            if (workers_.empty() && !start_worker(0)) {
                fail_remaining("no worker process could be started: " + std::string(std::strerror(errno)));
                break;
            }
            wait_for_outcomes();
        }
        for (Worker& worker : workers_) worker.pages.reset();
        for (Worker& worker : workers_) {
            ::waitpid(worker.pid, nullptr, 0);
            forget_on_stop(worker.pid);
        }
    }

  private:
    int wanted_;
    Word pages_;
    Word unhanded_;              // pages in the ranges
    std::vector<Range> ranges_;  // one a worker slot
    std::deque<Word> returned_;  // pages of a dead worker that it had not begun
    Word answered_ = 0;
    std::vector<Worker> workers_;

    bool has_pages_to_give() const { return !returned_.empty() || unhanded_ > 0; }

    // The next page for the worker in SLOT: from its own range; when that is
    // done, from the second half of the largest one left, which it takes over.
    Word take_page(std::size_t slot) {
        if (!returned_.empty()) {
            const Word page = returned_.front();
            returned_.pop_front();
            return page;
        }
        if (ranges_[slot].size() == 0) {
            std::size_t largest = slot;
            for (std::size_t i = 0; i < ranges_.size(); ++i) {
                if (ranges_[i].size() > ranges_[largest].size()) largest = i;
            }
            Range& other = ranges_[largest];
            const Word middle = other.first + other.size() / 2;
            ranges_[slot] = {middle, other.last};
            other.last = middle;
        }
        --unhanded_;
        return ranges_[slot].first++;
    }

    bool start_worker(std::size_t slot) {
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
        worker.slot = slot;
        worker.pages.reset(to_worker[1]);
        worker.outcomes.reset(from_worker[0]);
        top_up(worker);
        return true;
    }

    void top_up(Worker& worker) {
        while (worker.given.size() < kPagesInFlight && has_pages_to_give()) {
            const Word page = take_page(worker.slot);
            worker.given.push_back(page);
            if (write_all(worker.pages.get(), {reinterpret_cast<const char*>(&page), sizeof page}) != 0)
                return;  // it died: seen as its end
        }
        if (!has_pages_to_give() && worker.given.empty()) worker.pages.reset();  // nothing more: it may end
    }

    void wait_for_outcomes() {
        std::vector<pollfd> watched;
        for (const Worker& worker : workers_) watched.push_back({worker.outcomes.get(), POLLIN, 0});
        if (::poll(watched.data(), watched.size(), -1) < 0) return;  // EINTR: look again
        for (std::size_t i = watched.size(); i-- > 0;) {
            if (watched[i].revents != 0) read_from(i);
        }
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
        top_up(worker);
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
        if (!worker.given.empty() && worker.given.front() == header.page) worker.given.pop_front();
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

    // The worker at INDEX closed its end: it finished, or it died.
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
        const std::size_t slot = worker.slot;
        workers_.erase(workers_.begin() + static_cast<std::ptrdiff_t>(index));
        if (has_pages_to_give() && static_cast<int>(workers_.size()) < wanted_) start_worker(slot);
    }

    void fail_remaining(const std::string& why) {
        while (has_pages_to_give()) record_death(take_page(0), why);
    }
};

}  // namespace

int usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::max(1, CPU_COUNT(&set));
}

void build_in_workers(int workers, int pages) { Pool(workers, pages).run(); }

}  // namespace mivo
