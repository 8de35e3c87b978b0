#include "http/listener.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <exception>
#include <memory>
#include <unordered_map>
#include <vector>

#include "http/acceptor.hpp"
#include "http/address-text.hpp"
#include "http/deadlines.hpp"

namespace mivo::http {
namespace {

using std::chrono::milliseconds;
using Time = LoopClock::Time;

constexpr std::uint64_t listener_tag = ~std::uint64_t{0};
constexpr std::uint64_t stop_tag = listener_tag - 1;
constexpr std::uint64_t wakeup_tag = listener_tag - 2;
constexpr int max_events_per_wait = 256;
constexpr int max_accepts_per_wakeup = 64;
// Bytes one connection may send or discard before the loop serves the others.
constexpr std::int64_t send_budget_per_turn = 2 << 20;
constexpr std::size_t drain_budget_per_turn = 256 << 10;
// Pause after running out of descriptors, unless a connection closes sooner.
constexpr milliseconds descriptor_shortage_pause{100};
// Descriptors the connection table leaves free: the loop's own (standard
// streams, listener, epoll, stop), the embedded Lisp's, and what the request
// being handled opens (its file, a build's sources and includes, the
// temporary files of the page and of the dependency file).
constexpr std::uint64_t descriptor_reserve = 64;

// What a socket call's failure (its errno) means for the connection.
enum class Recovery { Retry, Wait, Close };

Recovery recovery_from(int error) {
    if (error == EINTR) return Recovery::Retry;
    if (error == EAGAIN || error == EWOULDBLOCK) return Recovery::Wait;
    return Recovery::Close;
}

// Parked: the handler's answer waits for something (PendingResponse).
enum class Phase { ReadingHead, Handling, Parked, Sending, Draining };

// What a phase handler decides: wait until the socket is ready for its
// phase, go on at once with the phase it has moved the connection to, or
// close the connection.
enum class Next { Wait, GoOn, Close };

Next next_after(Recovery recovery) { return recovery == Recovery::Wait ? Next::Wait : Next::Close; }

std::uint32_t events_for(Phase phase) { return phase == Phase::Sending ? EPOLLOUT : EPOLLIN; }

// The deadline queues, one per phase that waits on the client.
enum DeadlineQueue : std::size_t { head_queue, send_queue, linger_queue, park_queue, queue_count };

struct Connection {
    Connection(UniqueFd connected, std::uint64_t tag_value, std::uint32_t peer_address, HeadLimits limits,
               DeadlineQueues& deadlines)
        : socket(std::move(connected)), tag(tag_value), peer(peer_address), head(limits), timer(deadlines, tag_value) {}

    UniqueFd socket;
    // The descriptor in the low half, a serial number in the high half that
    // tells a live connection from an earlier one on the same descriptor.
    std::uint64_t tag;
    std::uint32_t peer;  // the client's address
    Phase phase = Phase::ReadingHead;
    RequestHeadReader head;
    std::optional<Request> request;  // once the request line is complete
    bool body_may_follow = false;    // a method that can carry a body: drain before closing
    Response response;
    std::unique_ptr<PendingResponse> pending;  // while parked
    std::size_t head_sent = 0;
    std::size_t body_sent = 0;
    off_t file_offset = 0;
    off_t file_end = 0;
    std::uint32_t watched_events = 0;
    bool in_epoll = false;
    DeadlineQueues::Timer timer;
};

class EventLoop {
  public:
    EventLoop(const ListenOptions& options, Handler& handler)
        : options_(options),
          handler_(handler),
          deadlines_({milliseconds(options.head_timeout_ms), milliseconds(options.send_stall_timeout_ms),
                      milliseconds(options.linger_ms), milliseconds(options.park_timeout_ms)}),
          receive_buffer_(64 << 10) {}

    // Serves until a fatal error (which it gives) or the stop descriptor (nullopt).
    std::optional<ListenerFailure> run();

  private:
    std::optional<ListenerFailure> set_up();
    std::optional<ListenerFailure> accept_ready();
    void open_connection(Accepted accepted);
    bool displace_oldest_reader(std::optional<std::uint32_t> peer, const std::string& why);
    void answer_oldest_parked();
    void on_event(std::uint64_t tag);
    void expire_deadlines();
    void poll_parked();
    Response expiry_answer(Connection& connection);

    // Runs the connection's phases from `next` on, until one waits or closes.
    void settle(Connection& connection, Next next);
    Next run_phase(Connection& connection);
    Next read_head(Connection& connection);
    Next handle_request(Connection& connection);
    Next start_sending(Connection& connection, Response response);
    Next wait_parked(Connection& connection);
    Next send_response(Connection& connection);
    Next finish_response(Connection& connection);
    Next drain(Connection& connection);
    Next refuse_head(Connection& connection, RequestLineFailure::Kind kind, std::string message);

    Response call_handler(const Request& request);
    void release_response(Connection& connection);
    bool watch(Connection& connection, std::uint32_t events);
    void close_connection(Connection& connection);
    Connection* find(std::uint64_t tag) const;
    bool table_full() const { return open_connections_ + files_in_flight_ >= table_size_; }
    int next_timeout_ms() const;

    const ListenOptions& options_;
    Handler& handler_;
    LoopClock clock_;
    Time now_ = clock_.now();
    DeadlineQueues deadlines_;
    std::vector<char> receive_buffer_;

    Acceptor acceptor_;
    UniqueFd epoll_;
    std::vector<std::unique_ptr<Connection>> connections_by_fd_;
    std::unordered_map<std::uint32_t, std::size_t> connections_per_client_;
    std::size_t open_connections_ = 0;
    std::size_t files_in_flight_ = 0;  // open files of responses being sent
    std::size_t table_size_ = 0;
    std::uint32_t last_serial_ = 0;
    std::vector<std::uint64_t> parked_;  // tags of parked connections (some may have gone)
    Time next_poll_{};
};

std::optional<ListenerFailure> EventLoop::run() {
    if (auto error = set_up()) return error;
    std::array<epoll_event, max_events_per_wait> events;
    for (;;) {
        const int ready = ::epoll_wait(epoll_.get(), events.data(), max_events_per_wait, next_timeout_ms());
        if (ready < 0) {
            if (errno == EINTR) continue;
            return ListenerFailure{ListenerFailure::Step::WaitForEvents, errno};
        }
        now_ = clock_.now();
        for (int i = 0; i < ready; ++i) {
            const std::uint64_t tag = events[static_cast<std::size_t>(i)].data.u64;
            if (tag == stop_tag) return std::nullopt;
            if (tag == listener_tag) {
                if (auto error = accept_ready()) return error;
            } else if (tag == wakeup_tag) {
                if (handler_.parked_wakeup()) next_poll_ = now_;
            } else {
                on_event(tag);
            }
        }
        expire_deadlines();
        poll_parked();
        if (auto error = acceptor_.resume_if_due(now_, !table_full())) return error;
    }
}

std::optional<ListenerFailure> EventLoop::set_up() {
    if (auto error = acceptor_.listen(options_.address, options_.port, options_.backlog)) {
        return error;
    }
    epoll_.reset(::epoll_create1(EPOLL_CLOEXEC));
    if (!epoll_) return ListenerFailure{ListenerFailure::Step::CreateEventQueue, errno};
    if (auto error = acceptor_.watch(epoll_.get(), listener_tag)) return error;
    if (options_.stop_fd >= 0) {
        epoll_event stop_event{EPOLLIN, {.u64 = stop_tag}};
        if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, options_.stop_fd, &stop_event) < 0) {
            return ListenerFailure{ListenerFailure::Step::WatchStop, errno};
        }
    }
    // Without its wakeup, the parked responses are still polled.
    if (const int wakeup = handler_.parked_wakeup_fd(); wakeup >= 0) {
        epoll_event wakeup_event{EPOLLIN, {.u64 = wakeup_tag}};
        ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wakeup, &wakeup_event);
    }
    rlimit descriptors{};
    const std::uint64_t limit = ::getrlimit(RLIMIT_NOFILE, &descriptors) == 0 ? descriptors.rlim_cur : 1024;
    table_size_ = connection_table_size(limit, options_.max_connections);
    if (options_.on_listening) options_.on_listening(acceptor_.port());
    return std::nullopt;
}

std::optional<ListenerFailure> EventLoop::accept_ready() {
    for (int accepted = 0; accepted < max_accepts_per_wakeup;) {
        // A full table makes room only by displacing a connection that is
        // still reading its head or answering a parked one early; with
        // neither, new connections wait.
        if (table_full() && deadlines_.size(head_queue) == 0 && deadlines_.size(park_queue) == 0) {
            return acceptor_.pause(now_);
        }
        Accepted next = acceptor_.accept_one();
        switch (next.kind) {
            case Accepted::Kind::Connection:
                ++accepted;
                open_connection(std::move(next));
                continue;
            case Accepted::Kind::NoneWaiting: return std::nullopt;
            case Accepted::Kind::Failed: continue;
            case Accepted::Kind::OutOfDescriptors: return acceptor_.pause(now_ + descriptor_shortage_pause);
            case Accepted::Kind::Fatal: return ListenerFailure{ListenerFailure::Step::Accept, next.error};
        }
    }
    return std::nullopt;
}

void EventLoop::open_connection(Accepted accepted) {
    const std::uint32_t peer = accepted.peer;
    const std::size_t per_client = options_.max_connections_per_client;
    if (per_client != 0 && connections_per_client_[peer] >= per_client &&
        !displace_oldest_reader(peer, std::to_string(per_client) +
                                          (per_client == 1 ? " connection from " : " connections from ") +
                                          address_text(peer) + (per_client == 1 ? " is open" : " are open"))) {
        return;  // every one of that client's connections is being answered: not this one
    }
    if (table_full() &&
        !displace_oldest_reader(std::nullopt, "all " + std::to_string(table_size_) + " connection slots are taken")) {
        answer_oldest_parked();
    }
    const auto fd = static_cast<std::size_t>(accepted.socket.get());
    if (connections_by_fd_.size() <= fd) connections_by_fd_.resize(fd + 1);
    if (++last_serial_ == UINT32_MAX) last_serial_ = 1;  // keep clear of the fixed tags
    const std::uint64_t tag = (std::uint64_t{last_serial_} << 32) | fd;
    connections_by_fd_[fd] = std::make_unique<Connection>(std::move(accepted.socket), tag, peer,
                                                          HeadLimits{options_.max_line, options_.max_head}, deadlines_);
    ++open_connections_;
    ++connections_per_client_[peer];
    Connection& connection = *connections_by_fd_[fd];
    deadlines_.start(connection.timer, head_queue, now_);
    // The request has often arrived with the connection: read it without a wait.
    settle(connection, run_phase(connection));
}

// Closes the oldest connection that is still reading its head, of this peer
// or of any; false when there is none.
bool EventLoop::displace_oldest_reader(std::optional<std::uint32_t> peer, const std::string& why) {
    const auto oldest =
        deadlines_.first_in(head_queue, [&](std::uint64_t tag) { return !peer || find(tag)->peer == *peer; });
    if (!oldest) return false;
    Connection& connection = *find(*oldest);
    assert(connection.phase == Phase::ReadingHead);
    handler_.request_line_failed(
        {RequestLineFailure::Kind::Displaced,
         "Closed before the end of its request head to make room for a newer connection: " + why});
    close_connection(connection);
    return true;
}

// Gives the oldest parked connection its expiry answer now (a browser that
// waits simply asks again), so that its slot frees once that is sent.
void EventLoop::answer_oldest_parked() {
    const auto oldest = deadlines_.first_in(park_queue, [](std::uint64_t) { return true; });
    if (!oldest) return;
    Connection& connection = *find(*oldest);
    settle(connection, start_sending(connection, expiry_answer(connection)));
}

void EventLoop::on_event(std::uint64_t tag) {
    Connection* connection = find(tag);
    if (connection == nullptr) return;  // closed earlier in this round
    settle(*connection, run_phase(*connection));
}

void EventLoop::expire_deadlines() {
    while (const auto expired = deadlines_.take_expired(now_)) {
        Connection& connection = *find(expired->key);
        if (expired->queue == park_queue) {
            settle(connection, start_sending(connection, expiry_answer(connection)));
            continue;
        }
        if (expired->queue != head_queue) {
            close_connection(connection);
            continue;
        }
        // Bytes may have come since the socket was last read: look once more.
        Next next = read_head(connection);
        if (next == Next::Wait) {
            next = refuse_head(connection, RequestLineFailure::Kind::TimedOut,
                               "No complete request head within " + std::to_string(options_.head_timeout_ms) + " ms");
        }
        settle(connection, next);
    }
}

void EventLoop::settle(Connection& connection, Next next) {
    while (next == Next::GoOn) next = run_phase(connection);
    if (next == Next::Wait && watch(connection, events_for(connection.phase))) return;
    close_connection(connection);
}

Next EventLoop::run_phase(Connection& connection) {
    switch (connection.phase) {
        case Phase::ReadingHead: return read_head(connection);
        case Phase::Handling: return handle_request(connection);
        case Phase::Parked: return wait_parked(connection);
        case Phase::Sending: return send_response(connection);
        case Phase::Draining: return drain(connection);
    }
    return Next::Close;
}

// Reads what has arrived of the request head; a complete head moves the
// connection on to Handling.
Next EventLoop::read_head(Connection& connection) {
    assert(connection.phase == Phase::ReadingHead);
    using Status = RequestHeadReader::Status;
    for (;;) {
        const ssize_t got = ::recv(connection.socket.get(), receive_buffer_.data(), receive_buffer_.size(), 0);
        if (got > 0) {
            const auto length = static_cast<std::size_t>(got);
            if (connection.head.feed({receive_buffer_.data(), length}) != Status::NeedMore) break;
            // A request line that cannot be parsed fails at once, without waiting
            // for header lines that may never come.
            if (!connection.request && connection.head.request_line_complete()) {
                auto parsed = parse_request(connection.head.request_line());
                if (!parsed.ok()) {
                    return refuse_head(connection, RequestLineFailure::Kind::Malformed, parsed.error());
                }
                connection.request = std::move(parsed).value();
            }
            if (length < receive_buffer_.size()) return Next::Wait;
            continue;
        }
        if (got == 0) {
            connection.head.finish();
            break;
        }
        const int error = errno;
        const Recovery recovery = recovery_from(error);
        if (recovery == Recovery::Retry) continue;
        if (recovery == Recovery::Wait) return Next::Wait;
        return refuse_head(connection, RequestLineFailure::Kind::ReadError,
                           "Cannot read the request: " + errno_text(error));
    }
    switch (connection.head.status()) {
        case Status::Complete: connection.phase = Phase::Handling; return Next::GoOn;
        case Status::TooLarge:
            return refuse_head(connection, RequestLineFailure::Kind::TooLarge, connection.head.failure());
        case Status::ClosedBeforeLine:
            return refuse_head(connection, RequestLineFailure::Kind::ClosedBeforeLine, connection.head.failure());
        case Status::NeedMore: break;
    }
    return Next::Wait;
}

// Answers the request: the handler for a path inside the document root,
// the 404 for any other; then the answer is sent.
Next EventLoop::handle_request(Connection& connection) {
    assert(connection.phase == Phase::Handling);
    if (!connection.request) {  // the head ended with its request line
        auto parsed = parse_request(connection.head.request_line());
        if (!parsed.ok()) {
            return refuse_head(connection, RequestLineFailure::Kind::Malformed, parsed.error());
        }
        connection.request = std::move(parsed).value();
    }
    Request request = std::move(*connection.request);
    connection.request.reset();
    request.headers = connection.head.take_headers();
    connection.head = RequestHeadReader{};  // frees the buffered line
    connection.body_may_follow = request.method != "GET" && request.method != "HEAD";
    Response response;
    if (request.has_path && path_is_confined(request.path)) {
        clock_.hold();
        response = call_handler(request);
        clock_.release();
        now_ = clock_.now();
    } else {
        response = not_found_response(request.is_head, request.path);
    }
    if (!response.pending) return start_sending(connection, std::move(response));
    connection.pending = std::move(response.pending);
    connection.phase = Phase::Parked;
    deadlines_.start(connection.timer, park_queue, now_);
    if (parked_.empty()) next_poll_ = now_ + milliseconds(options_.park_poll_interval_ms);
    parked_.push_back(connection.tag);
    return Next::Wait;
}

Next EventLoop::start_sending(Connection& connection, Response response) {
    assert(connection.phase == Phase::Handling || connection.phase == Phase::Parked);
    connection.pending.reset();
    connection.response = std::move(response);
    if (connection.response.file) {
        ++files_in_flight_;
        connection.file_offset = connection.response.file_start;
        connection.file_end = connection.response.file_start + connection.response.file_size;
    }
    connection.phase = Phase::Sending;
    deadlines_.start(connection.timer, send_queue, now_);
    return Next::GoOn;
}

// A parked connection has input: anything it sends is discarded; its end
// closes it (the browser has gone away from the page that waited).
Next EventLoop::wait_parked(Connection& connection) {
    assert(connection.phase == Phase::Parked);
    for (;;) {
        const ssize_t got = ::recv(connection.socket.get(), receive_buffer_.data(), receive_buffer_.size(), 0);
        if (got > 0) continue;
        if (got == 0) return Next::Close;
        const Recovery recovery = recovery_from(errno);
        if (recovery == Recovery::Retry) continue;
        return next_after(recovery);
    }
}

// Asks every parked connection for its answer, once per poll interval.
void EventLoop::poll_parked() {
    if (parked_.empty() || now_ < next_poll_) return;
    handler_.parked_poll_begins();
    std::vector<std::uint64_t> asked;
    asked.swap(parked_);
    for (const std::uint64_t tag : asked) {
        Connection* connection = find(tag);
        if (connection == nullptr || connection->phase != Phase::Parked) continue;
        std::optional<Response> answer;
        try {
            answer = connection->pending->poll();
        } catch (const std::exception& exception) {
            answer = server_error_response(std::string("Waiting request failed: ") + exception.what());
        }
        if (answer) {
            settle(*connection, start_sending(*connection, std::move(*answer)));
        } else {
            parked_.push_back(tag);
        }
    }
    now_ = clock_.now();
    next_poll_ = now_ + milliseconds(options_.park_poll_interval_ms);
}

// The answer of a parked connection whose time is up.
Response EventLoop::expiry_answer(Connection& connection) {
    try {
        return connection.pending->expire();
    } catch (const std::exception& exception) {
        return server_error_response(std::string("Waiting request failed: ") + exception.what());
    }
}

// The handler must not throw; if it does anyway, the client that waits gets a
// 500 carrying the exception's text.
Response EventLoop::call_handler(const Request& request) {
    try {
        return handler_.handle(request);
    } catch (const std::exception& exception) {
        return server_error_response(std::string("Request handler failed: ") + exception.what());
    }
}

// Sends as much of the response as the socket takes; the whole of it moves
// the connection on to finish_response.
Next EventLoop::send_response(Connection& connection) {
    assert(connection.phase == Phase::Sending);
    Response& response = connection.response;
    const int socket = connection.socket.get();
    const bool file_follows = response.file && connection.file_offset < connection.file_end;
    while (connection.head_sent < response.head.size() || connection.body_sent < response.body.size()) {
        std::array<iovec, 2> parts{};
        std::size_t part_count = 0;
        if (connection.head_sent < response.head.size()) {
            parts[part_count++] = {response.head.data() + connection.head_sent,
                                   response.head.size() - connection.head_sent};
        }
        if (connection.body_sent < response.body.size()) {
            parts[part_count++] = {response.body.data() + connection.body_sent,
                                   response.body.size() - connection.body_sent};
        }
        msghdr message{};
        message.msg_iov = parts.data();
        message.msg_iovlen = part_count;
        // MSG_MORE lets the head share a segment with the start of the file.
        const ssize_t sent = ::sendmsg(socket, &message, MSG_NOSIGNAL | (file_follows ? MSG_MORE : 0));
        if (sent < 0) {
            const Recovery recovery = recovery_from(errno);
            if (recovery == Recovery::Retry) continue;
            return next_after(recovery);
        }
        auto remaining = static_cast<std::size_t>(sent);
        const std::size_t from_head = std::min(remaining, response.head.size() - connection.head_sent);
        connection.head_sent += from_head;
        connection.body_sent += remaining - from_head;
        deadlines_.start(connection.timer, send_queue, now_);
    }

    std::int64_t sent_this_turn = 0;
    while (file_follows && connection.file_offset < connection.file_end) {
        if (sent_this_turn >= send_budget_per_turn) return Next::Wait;
        const std::int64_t chunk =
            std::min<std::int64_t>(connection.file_end - connection.file_offset, send_budget_per_turn);
        const ssize_t sent =
            ::sendfile(socket, response.file.get(), &connection.file_offset, static_cast<std::size_t>(chunk));
        if (sent > 0) {
            sent_this_turn += sent;
            deadlines_.start(connection.timer, send_queue, now_);
            continue;
        }
        if (sent == 0) return Next::Close;  // the file is shorter than announced: it cannot arrive whole
        const Recovery recovery = recovery_from(errno);
        if (recovery == Recovery::Retry) continue;
        return next_after(recovery);
    }
    return finish_response(connection);
}

// Ends the connection once the response is out. Closing with unread input
// would make the kernel reset the connection and could cost the client the
// end of its response, so input still coming is drained first: a GET or HEAD
// with nothing pending (the usual request) is closed now; a request that may
// carry a body, whose rest may still be on its way, is always drained.
Next EventLoop::finish_response(Connection& connection) {
    assert(connection.phase == Phase::Sending);
    release_response(connection);
    char next = 0;
    const ssize_t pending =
        connection.body_may_follow ? 1 : ::recv(connection.socket.get(), &next, 1, MSG_PEEK | MSG_DONTWAIT);
    if (pending == 0 || (pending < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) {
        return Next::Close;
    }
    if (::shutdown(connection.socket.get(), SHUT_WR) < 0) return Next::Close;
    connection.phase = Phase::Draining;
    deadlines_.start(connection.timer, linger_queue, now_);
    return Next::GoOn;
}

// Discards input after the response, until the client ends its side or the
// linger time is over.
Next EventLoop::drain(Connection& connection) {
    assert(connection.phase == Phase::Draining);
    std::size_t discarded = 0;
    while (discarded < drain_budget_per_turn) {
        const ssize_t got = ::recv(connection.socket.get(), receive_buffer_.data(), receive_buffer_.size(), 0);
        if (got > 0) {
            discarded += static_cast<std::size_t>(got);
            continue;
        }
        if (got == 0) return Next::Close;  // the client has ended its side
        const Recovery recovery = recovery_from(errno);
        if (recovery == Recovery::Retry) continue;
        return next_after(recovery);
    }
    return Next::Wait;
}

// A head that cannot be read or parsed: reported, no response.
Next EventLoop::refuse_head([[maybe_unused]] Connection& connection, RequestLineFailure::Kind kind,
                            std::string message) {
    assert(connection.phase == Phase::ReadingHead || connection.phase == Phase::Handling);
    handler_.request_line_failed(RequestLineFailure{kind, std::move(message)});
    return Next::Close;
}

void EventLoop::release_response(Connection& connection) {
    if (connection.response.file) --files_in_flight_;
    connection.response = Response{};
}

void EventLoop::close_connection(Connection& connection) {
    release_response(connection);
    const auto client = connections_per_client_.find(connection.peer);
    if (--client->second == 0) connections_per_client_.erase(client);
    const auto fd = static_cast<std::size_t>(connection.socket.get());
    // Its deadline leaves its queue; closing the socket removes it from the epoll set.
    connections_by_fd_[fd].reset();
    --open_connections_;
    acceptor_.retry_now(now_);
}

// Makes epoll report exactly these events for the connection; false if that failed.
bool EventLoop::watch(Connection& connection, std::uint32_t events) {
    if (connection.in_epoll && connection.watched_events == events) return true;
    epoll_event event{events, {.u64 = connection.tag}};
    const int operation = connection.in_epoll ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    if (::epoll_ctl(epoll_.get(), operation, connection.socket.get(), &event) < 0) return false;
    connection.in_epoll = true;
    connection.watched_events = events;
    return true;
}

Connection* EventLoop::find(std::uint64_t tag) const {
    const auto fd = static_cast<std::size_t>(tag & 0xFFFFFFFFu);
    if (fd >= connections_by_fd_.size()) return nullptr;
    Connection* connection = connections_by_fd_[fd].get();
    return connection != nullptr && connection->tag == tag ? connection : nullptr;
}

int EventLoop::next_timeout_ms() const {
    auto earliest = deadlines_.earliest().value_or(Time::max());
    if (const auto retry_at = acceptor_.retry_at(); retry_at && !table_full()) {
        earliest = std::min(earliest, *retry_at);
    }
    if (!parked_.empty()) earliest = std::min(earliest, next_poll_);
    if (earliest == Time::max()) return -1;
    const auto wait = std::chrono::ceil<milliseconds>(earliest - clock_.now()).count();
    return static_cast<int>(std::clamp<decltype(wait)>(wait, 0, INT_MAX));
}

}  // namespace

std::size_t connection_table_size(std::uint64_t descriptor_limit, std::size_t ceiling) {
    const std::uint64_t room =
        descriptor_limit > 2 * descriptor_reserve ? descriptor_limit - descriptor_reserve : descriptor_limit / 2;
    std::size_t size = room > SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(room);
    if (ceiling != 0) size = std::min(size, ceiling);
    return std::max<std::size_t>(size, 1);
}

std::optional<ListenerFailure> serve(const ListenOptions& options, Handler& handler) {
    // sendfile has no MSG_NOSIGNAL: a client gone away must give EPIPE, not end the process.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, nullptr);
    EventLoop loop(options, handler);
    return loop.run();
}

std::optional<std::array<std::uint8_t, 4>> lookup_host(const std::string& name, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int status;
    do {
        status = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
    } while (status == EAI_SYSTEM && errno == EINTR);
    if (status != 0) {
        error = "Cannot find host " + name + ": " +
                (status == EAI_SYSTEM ? errno_text(errno) : std::string(::gai_strerror(status)));
        return std::nullopt;
    }
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, ::freeaddrinfo);
    std::array<std::uint8_t, 4> octets{};
    const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    std::memcpy(octets.data(), &address->sin_addr, octets.size());
    return octets;
}

}  // namespace mivo::http
