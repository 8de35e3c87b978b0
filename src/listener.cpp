#include "listener.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <exception>
#include <list>
#include <memory>
#include <vector>

namespace mivo::http {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::uint64_t listener_tag = ~std::uint64_t{0};
constexpr std::uint64_t stop_tag = listener_tag - 1;
constexpr int max_events_per_wait = 256;
constexpr int max_accepts_per_wakeup = 64;
// Bytes one connection may send or discard before the loop serves the others.
constexpr std::int64_t send_budget_per_turn = 2 << 20;
constexpr std::size_t drain_budget_per_turn = 256 << 10;
// Pause after running out of descriptors, unless a connection closes sooner.
constexpr milliseconds descriptor_shortage_pause{100};

std::string errno_text(int error) { return std::strerror(error); }

std::string endpoint_text(const std::array<std::uint8_t, 4>& address, int port) {
  return std::to_string(address[0]) + "." + std::to_string(address[1]) + "." +
         std::to_string(address[2]) + "." + std::to_string(address[3]) + ":" +
         std::to_string(port);
}

// What to do after a socket call failed with errno.
enum class After { Retry, Wait, Close };

After classify_io_error(int error) {
  if (error == EINTR) return After::Retry;
  if (error == EAGAIN || error == EWOULDBLOCK) return After::Wait;
  return After::Close;
}

enum class Phase { ReadingHead, Sending, Draining };

// Each connection is in at most one deadline queue; every queue has a fixed
// span, so appending keeps it sorted by deadline.
enum TimerQueue : std::size_t { head_queue, send_queue, linger_queue, queue_count };
constexpr std::size_t no_queue = queue_count;

struct Connection {
  Connection(UniqueFd connected, std::uint32_t serial_number, HeadLimits limits)
      : socket(std::move(connected)), serial(serial_number), head(limits) {}

  UniqueFd socket;
  std::uint32_t serial;  // tells a live connection from an earlier one on the same fd
  Phase phase = Phase::ReadingHead;
  RequestHeadReader head;
  bool request_line_checked = false;
  bool may_send_more = false;  // a method that can carry a body: drain before closing
  Response response;
  std::size_t head_sent = 0;
  std::size_t body_sent = 0;
  off_t file_offset = 0;
  std::uint32_t watched_events = 0;
  bool in_epoll = false;
  std::size_t queue = no_queue;
  std::list<Connection*>::iterator queue_position;
  Clock::time_point deadline;
};

class EventLoop {
 public:
  EventLoop(const ListenOptions& options, Handler& handler)
      : options_(options),
        handler_(handler),
        spans_{milliseconds(options.head_timeout_ms), milliseconds(options.send_stall_timeout_ms),
               milliseconds(options.linger_ms)},
        scratch_(64 << 10) {}

  // Serves until a fatal error (its message) or the stop descriptor ("").
  std::string run();

 private:
  std::optional<std::string> set_up();
  std::optional<std::string> accept_ready();
  void open_connection(UniqueFd socket);
  void dispatch(std::uint64_t tag);

  bool read_head(Connection& connection);
  void handle_request(Connection& connection);
  Response call_handler(const Request& request);
  void start_sending(Connection& connection, Response response);
  void send_response(Connection& connection);
  void finish_response(Connection& connection);
  void drain(Connection& connection);
  void fail(Connection& connection, RequestLineFailure::Kind kind, std::string message);
  bool after_send_error(Connection& connection);
  void close_connection(Connection& connection);
  bool watch(Connection& connection, std::uint32_t events);

  void arm(Connection& connection, std::size_t queue);
  void disarm(Connection& connection);
  void expire_timers();
  int next_timeout_ms() const;

  std::optional<std::string> set_listener_events(std::uint32_t events);
  std::optional<std::string> pause_accepting(Clock::time_point retry_at);
  std::optional<std::string> resume_accepting_if_possible();

  std::uint64_t tag_of(const Connection& connection) const {
    return (std::uint64_t{connection.serial} << 32) |
           static_cast<std::uint32_t>(connection.socket.get());
  }

  const ListenOptions& options_;
  Handler& handler_;
  std::array<Clock::duration, queue_count> spans_;
  std::vector<char> scratch_;

  UniqueFd listener_;
  UniqueFd epoll_;
  std::vector<std::unique_ptr<Connection>> by_fd_;
  std::size_t open_connections_ = 0;
  std::uint32_t last_serial_ = 0;
  std::array<std::list<Connection*>, queue_count> queues_;
  Clock::time_point now_ = Clock::now();
  bool accepting_ = true;
  Clock::time_point retry_accept_at_;
};

std::string EventLoop::run() {
  if (auto error = set_up()) return *error;
  std::array<epoll_event, max_events_per_wait> events;
  for (;;) {
    const int ready = ::epoll_wait(epoll_.get(), events.data(), max_events_per_wait,
                                   next_timeout_ms());
    if (ready < 0) {
      if (errno == EINTR) continue;
      return "Cannot wait for network events: " + errno_text(errno);
    }
    now_ = Clock::now();
    for (int i = 0; i < ready; ++i) {
      const std::uint64_t tag = events[static_cast<std::size_t>(i)].data.u64;
      if (tag == stop_tag) return {};
      if (tag == listener_tag) {
        if (auto error = accept_ready()) return *error;
      } else {
        dispatch(tag);
      }
    }
    expire_timers();
    if (auto error = resume_accepting_if_possible()) return *error;
  }
}

std::optional<std::string> EventLoop::set_up() {
  const std::string endpoint = endpoint_text(options_.address, options_.port);
  if (options_.port < 0 || options_.port > 65535) {
    return "Cannot bind " + endpoint + ": port out of range";
  }
  listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
  if (!listener_) return "Cannot create the listening socket: " + errno_text(errno);
  const int on = 1;
  if (::setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0) {
    return "Cannot set SO_REUSEADDR on the listening socket: " + errno_text(errno);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(options_.port));
  std::memcpy(&address.sin_addr, options_.address.data(), options_.address.size());
  if (::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
    return "Cannot bind " + endpoint + ": " + errno_text(errno);
  }
  if (::listen(listener_.get(), options_.backlog) < 0) {
    return "Cannot listen on " + endpoint + ": " + errno_text(errno);
  }
  socklen_t address_length = sizeof address;
  if (::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &address_length) < 0) {
    return "Cannot read the address of " + endpoint + ": " + errno_text(errno);
  }

  epoll_.reset(::epoll_create1(EPOLL_CLOEXEC));
  if (!epoll_) return "Cannot create the event queue: " + errno_text(errno);
  epoll_event listener_event{EPOLLIN, {.u64 = listener_tag}};
  if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, listener_.get(), &listener_event) < 0) {
    return "Cannot watch the listening socket: " + errno_text(errno);
  }
  if (options_.stop_fd >= 0) {
    epoll_event stop_event{EPOLLIN, {.u64 = stop_tag}};
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, options_.stop_fd, &stop_event) < 0) {
      return "Cannot watch the stop descriptor: " + errno_text(errno);
    }
  }
  if (options_.on_listening) options_.on_listening(ntohs(address.sin_port));
  return std::nullopt;
}

std::optional<std::string> EventLoop::accept_ready() {
  for (int accepted = 0; accepted < max_accepts_per_wakeup;) {
    if (open_connections_ >= options_.max_connections) return pause_accepting(now_);
    const int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      ++accepted;
      open_connection(UniqueFd(fd));
      continue;
    }
    const int error = errno;
    if (error == EAGAIN || error == EWOULDBLOCK) return std::nullopt;
    switch (error) {
      case EINTR:
      // The pending connection failed before it was taken; the next may be fine.
      case ECONNABORTED:
      case EPROTO:
      case ENETDOWN:
      case ENOPROTOOPT:
      case EHOSTDOWN:
      case ENONET:
      case EHOSTUNREACH:
      case EOPNOTSUPP:
      case ENETUNREACH:
      case EPERM:
      case ETIMEDOUT:
        continue;
      case EMFILE:
      case ENFILE:
      case ENOBUFS:
      case ENOMEM:
        return pause_accepting(now_ + descriptor_shortage_pause);
      default:
        return "Cannot accept a connection: " + errno_text(error);
    }
  }
  return std::nullopt;
}

void EventLoop::open_connection(UniqueFd socket) {
  const auto fd = static_cast<std::size_t>(socket.get());
  if (by_fd_.size() <= fd) by_fd_.resize(fd + 1);
  if (++last_serial_ == UINT32_MAX) last_serial_ = 1;  // keep clear of the fixed tags
  by_fd_[fd] = std::make_unique<Connection>(
      std::move(socket), last_serial_, HeadLimits{options_.max_line, options_.max_head});
  ++open_connections_;
  Connection& connection = *by_fd_[fd];
  arm(connection, head_queue);
  // The request has often arrived with the connection: read it without a wait.
  read_head(connection);
}

void EventLoop::dispatch(std::uint64_t tag) {
  const auto fd = static_cast<std::size_t>(tag & 0xFFFFFFFFu);
  if (fd >= by_fd_.size() || !by_fd_[fd] || by_fd_[fd]->serial != (tag >> 32)) return;
  Connection& connection = *by_fd_[fd];
  switch (connection.phase) {
    case Phase::ReadingHead:
      read_head(connection);
      return;
    case Phase::Sending:
      send_response(connection);
      return;
    case Phase::Draining:
      drain(connection);
      return;
  }
}

// Reads what has arrived of the request head. Returns true when the
// connection is still waiting for more of it; otherwise the request has been
// handled, or the connection failed and is gone.
bool EventLoop::read_head(Connection& connection) {
  using Status = RequestHeadReader::Status;
  for (;;) {
    const ssize_t got = ::recv(connection.socket.get(), scratch_.data(), scratch_.size(), 0);
    if (got > 0) {
      const auto length = static_cast<std::size_t>(got);
      if (connection.head.feed({scratch_.data(), length}) != Status::NeedMore) break;
      // A request line that cannot be parsed fails at once, without waiting
      // for header lines that may never come.
      if (!connection.request_line_checked && connection.head.request_line_complete()) {
        connection.request_line_checked = true;
        auto parsed = parse_request(connection.head.request_line());
        if (!parsed.ok()) {
          fail(connection, RequestLineFailure::Kind::Malformed, parsed.error());
          return false;
        }
      }
      if (length < scratch_.size()) return watch(connection, EPOLLIN);
      continue;
    }
    if (got == 0) {
      connection.head.finish();
      break;
    }
    const int error = errno;
    switch (classify_io_error(error)) {
      case After::Retry:
        continue;
      case After::Wait:
        return watch(connection, EPOLLIN);
      case After::Close:
        fail(connection, RequestLineFailure::Kind::ReadError,
             "Cannot read the request: " + errno_text(error));
        return false;
    }
  }
  switch (connection.head.status()) {
    case Status::Complete:
      handle_request(connection);
      break;
    case Status::TooLarge:
      fail(connection, RequestLineFailure::Kind::TooLarge, connection.head.failure());
      break;
    case Status::ClosedBeforeLine:
      fail(connection, RequestLineFailure::Kind::ClosedBeforeLine, connection.head.failure());
      break;
    case Status::NeedMore:
      break;
  }
  return false;
}

void EventLoop::handle_request(Connection& connection) {
  auto parsed = parse_request(connection.head.request_line());
  if (!parsed.ok()) {
    fail(connection, RequestLineFailure::Kind::Malformed, parsed.error());
    return;
  }
  Request request = std::move(parsed).value();
  request.headers = connection.head.take_headers();
  connection.may_send_more = request.method != "GET" && request.method != "HEAD";
  connection.head = RequestHeadReader{};  // frees the buffered line
  Response response = path_is_confined(request.path) ? call_handler(request)
                                                     : not_found_response(request.is_head, request.path);
  now_ = Clock::now();  // the handler may have taken a while
  start_sending(connection, std::move(response));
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

void EventLoop::start_sending(Connection& connection, Response response) {
  connection.phase = Phase::Sending;
  connection.response = std::move(response);
  connection.file_offset = connection.response.file_start;
  arm(connection, send_queue);
  send_response(connection);
}

// Sends as much of the response as the socket takes, then waits for EPOLLOUT;
// a finished response goes on to finish_response.
void EventLoop::send_response(Connection& connection) {
  Response& response = connection.response;
  const int socket = connection.socket.get();
  const bool file_follows = response.file && response.file_size > 0;
  while (connection.head_sent < response.head.size() ||
         connection.body_sent < response.body.size()) {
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
      if (after_send_error(connection)) continue;
      return;
    }
    auto remaining = static_cast<std::size_t>(sent);
    const std::size_t from_head = std::min(remaining, response.head.size() - connection.head_sent);
    connection.head_sent += from_head;
    connection.body_sent += remaining - from_head;
    arm(connection, send_queue);
  }

  const std::int64_t file_end = response.file_start + response.file_size;
  std::int64_t sent_this_turn = 0;
  while (file_follows && connection.file_offset < file_end) {
    if (sent_this_turn >= send_budget_per_turn) {
      watch(connection, EPOLLOUT);
      return;
    }
    const std::int64_t chunk = std::min(file_end - connection.file_offset, send_budget_per_turn);
    const ssize_t sent = ::sendfile(socket, response.file.get(), &connection.file_offset,
                                    static_cast<std::size_t>(chunk));
    if (sent > 0) {
      sent_this_turn += sent;
      arm(connection, send_queue);
      continue;
    }
    if (sent == 0) {  // the file is shorter than announced: the client cannot get it whole
      close_connection(connection);
      return;
    }
    if (after_send_error(connection)) continue;
    return;
  }
  finish_response(connection);
}

// Turns a failed send into what comes next: true to try again at once;
// otherwise the connection waits until it can take more, or is closed.
bool EventLoop::after_send_error(Connection& connection) {
  switch (classify_io_error(errno)) {
    case After::Retry:
      return true;
    case After::Wait:
      watch(connection, EPOLLOUT);
      return false;
    case After::Close:
      close_connection(connection);
      return false;
  }
  return false;
}

// Ends our direction and keeps reading until the client closes its own, so
// that input it sent after the head does not make the kernel reset the
// connection and throw away response bytes the client has not read yet.
void EventLoop::finish_response(Connection& connection) {
  connection.response = Response{};
  // Closing with unread input would reset the connection and could cost the
  // client the end of its response, so input still coming is drained first.
  // A GET or HEAD with nothing pending (the usual request) is closed now; a
  // request that may carry a body, whose rest may still be on its way, is
  // always drained.
  char next = 0;
  const ssize_t pending =
      connection.may_send_more ? 1 : ::recv(connection.socket.get(), &next, 1, MSG_PEEK | MSG_DONTWAIT);
  if (pending == 0 || (pending < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) {
    close_connection(connection);
    return;
  }
  if (::shutdown(connection.socket.get(), SHUT_WR) < 0) {
    close_connection(connection);
    return;
  }
  connection.phase = Phase::Draining;
  arm(connection, linger_queue);
  watch(connection, EPOLLIN);
}

void EventLoop::drain(Connection& connection) {
  std::size_t discarded = 0;
  while (discarded < drain_budget_per_turn) {
    const ssize_t got = ::recv(connection.socket.get(), scratch_.data(), scratch_.size(), 0);
    if (got > 0) {
      discarded += static_cast<std::size_t>(got);
      continue;
    }
    if (got < 0) {
      const After after = classify_io_error(errno);
      if (after == After::Retry) continue;
      if (after == After::Wait) return;
    }
    close_connection(connection);  // end of stream, or a reset
    return;
  }
}

void EventLoop::fail(Connection& connection, RequestLineFailure::Kind kind,
                     std::string message) {
  handler_.request_line_failed(RequestLineFailure{kind, std::move(message)});
  close_connection(connection);
}

void EventLoop::close_connection(Connection& connection) {
  disarm(connection);
  const auto fd = static_cast<std::size_t>(connection.socket.get());
  by_fd_[fd].reset();  // closing also removes it from the epoll set
  --open_connections_;
  if (!accepting_) retry_accept_at_ = now_;
}

// Makes epoll report exactly these events for the connection. Returns false
// if that failed, and then the connection is closed.
bool EventLoop::watch(Connection& connection, std::uint32_t events) {
  if (connection.in_epoll && connection.watched_events == events) return true;
  epoll_event event{events, {.u64 = tag_of(connection)}};
  const int operation = connection.in_epoll ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
  if (::epoll_ctl(epoll_.get(), operation, connection.socket.get(), &event) < 0) {
    close_connection(connection);
    return false;
  }
  connection.in_epoll = true;
  connection.watched_events = events;
  return true;
}

void EventLoop::arm(Connection& connection, std::size_t queue) {
  auto& connections = queues_[queue];
  if (connection.queue == queue) {
    connections.splice(connections.end(), connections, connection.queue_position);
  } else {
    disarm(connection);
    connection.queue_position = connections.insert(connections.end(), &connection);
    connection.queue = queue;
  }
  connection.deadline = now_ + spans_[queue];
}

void EventLoop::disarm(Connection& connection) {
  if (connection.queue == no_queue) return;
  queues_[connection.queue].erase(connection.queue_position);
  connection.queue = no_queue;
}

void EventLoop::expire_timers() {
  for (std::size_t queue = 0; queue < queue_count; ++queue) {
    auto& connections = queues_[queue];
    while (!connections.empty() && connections.front()->deadline <= now_) {
      Connection& connection = *connections.front();
      disarm(connection);
      if (queue == head_queue) {
        // Bytes may have arrived while a handler held the loop: look once more.
        if (read_head(connection)) {
          fail(connection, RequestLineFailure::Kind::TimedOut,
               "No complete request head within " + std::to_string(options_.head_timeout_ms) +
                   " ms");
        }
      } else {
        close_connection(connection);
      }
    }
  }
}

int EventLoop::next_timeout_ms() const {
  auto earliest = Clock::time_point::max();
  for (const auto& connections : queues_) {
    if (!connections.empty()) earliest = std::min(earliest, connections.front()->deadline);
  }
  if (!accepting_ && open_connections_ < options_.max_connections) {
    earliest = std::min(earliest, retry_accept_at_);
  }
  if (earliest == Clock::time_point::max()) return -1;
  const auto wait = std::chrono::ceil<milliseconds>(earliest - Clock::now()).count();
  return static_cast<int>(std::clamp<decltype(wait)>(wait, 0, INT_MAX));
}

std::optional<std::string> EventLoop::set_listener_events(std::uint32_t events) {
  epoll_event event{events, {.u64 = listener_tag}};
  if (::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, listener_.get(), &event) < 0) {
    return "Cannot watch the listening socket: " + errno_text(errno);
  }
  return std::nullopt;
}

std::optional<std::string> EventLoop::pause_accepting(Clock::time_point retry_at) {
  retry_accept_at_ = retry_at;
  if (!accepting_) return std::nullopt;
  accepting_ = false;
  return set_listener_events(0);
}

std::optional<std::string> EventLoop::resume_accepting_if_possible() {
  if (accepting_ || open_connections_ >= options_.max_connections || now_ < retry_accept_at_) {
    return std::nullopt;
  }
  accepting_ = true;
  return set_listener_events(EPOLLIN);
}

}  // namespace

std::string serve(const ListenOptions& options, Handler& handler) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, nullptr);
  EventLoop loop(options, handler);
  return loop.run();
}

std::optional<std::array<std::uint8_t, 4>> lookup_host(const std::string& name,
                                                       std::string& error) {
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
