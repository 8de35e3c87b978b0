#pragma once

// The listening socket and the pace at which the loop takes connections
// from it: a bounded number per wakeup, and pauses while descriptors or
// connection slots are short.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "base/unique-fd.hpp"
#include "http/deadlines.hpp"

namespace mivo::http {

std::string errno_text(int error);

struct Accepted {
    enum class Kind {
        Connection,   // socket and peer are set
        NoneWaiting,  // the listen queue is empty
        Failed,       // this one connection failed before it was taken; try the next
        OutOfDescriptors,
        Fatal,  // accepting cannot go on: message says why
    } kind;
    UniqueFd socket;
    std::uint32_t peer = 0;  // the client's IPv4 address, in host byte order
    std::string message;
};

class Acceptor {
  public:
    using Time = LoopClock::Time;

    // Creates the socket (IPv4 TCP, SO_REUSEADDR, non-blocking), binds and
    // listens. A message naming the cause on failure, e.g. "Cannot bind
    // 127.0.0.1:8080: Address already in use".
    std::optional<std::string> listen(const std::array<std::uint8_t, 4>& address, int port, int backlog);
    // The port it listens on (the one chosen when 0 was asked for).
    int port() const { return port_; }

    // Adds the socket to the epoll set under this tag; accepting starts on.
    std::optional<std::string> watch(int epoll, std::uint64_t tag);

    Accepted accept_one();

    bool accepting() const { return accepting_; }
    // Stops watching the socket; accepting is tried again at retry_at, or
    // sooner through retry_now. Connections meanwhile wait in the listen queue.
    std::optional<std::string> pause(Time retry_at);
    // Brings a pause to an end at once, as when a connection has closed.
    void retry_now(Time now);
    // When a paused acceptor wants to try again; nullopt while accepting.
    std::optional<Time> retry_at() const;
    // Watches the socket again when paused, the pause is over and has_room.
    std::optional<std::string> resume_if_due(Time now, bool has_room);

  private:
    std::optional<std::string> set_events(std::uint32_t events);

    UniqueFd socket_;
    int port_ = 0;
    int epoll_ = -1;
    std::uint64_t tag_ = 0;
    bool accepting_ = true;
    Time retry_at_{};
};

}  // namespace mivo::http
