#pragma once

// The listening socket and the pace at which the loop takes connections
// from it: a bounded number per wakeup, and pauses while descriptors or
// connection slots are short.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "base/unique-fd.hpp"
#include "http/deadlines.hpp"

namespace mivo::http {

std::string errno_text(int error);

// A step of the listener that failed, with its errno: its set-up, before it
// listens, or the loop's waiting and accepting.
struct ListenerFailure {
    enum class Step {
        PortRange,  // the port is not one of 0 to 65535 (no errno)
        CreateSocket,
        SetReuseAddress,
        Bind,
        Listen,
        ReadAddress,
        WatchListener,
        CreateEventQueue,
        WatchStop,
        WaitForEvents,
        Accept,
    };
    ListenerFailure(Step failed_step, int errno_value, std::string address_and_port = {})
        : step(failed_step), error(errno_value), endpoint(std::move(address_and_port)) {}

    Step step;
    int error = 0;
    std::string endpoint;  // "a.b.c.d:port", for the steps of the socket's address
};

// The failure said in one line, e.g. "Cannot bind 127.0.0.1:8080: Address
// already in use".
std::string message(const ListenerFailure& failure);

struct Accepted {
    enum class Kind {
        Connection,   // socket and peer are set
        NoneWaiting,  // the listen queue is empty
        Failed,       // this one connection failed before it was taken; try the next
        OutOfDescriptors,
        Fatal,  // accepting cannot go on: error says why
    } kind;
    UniqueFd socket;
    std::uint32_t peer = 0;  // the client's IPv4 address, in host byte order
    int error = 0;
};

class Acceptor {
  public:
    using Time = LoopClock::Time;

    // Creates the socket (IPv4 TCP, SO_REUSEADDR, non-blocking), binds and
    // listens; on failure, the step that failed and its errno.
    std::optional<ListenerFailure> listen(const std::array<std::uint8_t, 4>& address, int port, int backlog);
    // The port it listens on (the one chosen when 0 was asked for).
    int port() const { return port_; }

    // Adds the socket to the epoll set under this tag; accepting starts on.
    std::optional<ListenerFailure> watch(int epoll, std::uint64_t tag);

    Accepted accept_one();

    bool accepting() const { return accepting_; }
    // Stops watching the socket; accepting is tried again at retry_at, or
    // sooner through retry_now. Connections meanwhile wait in the listen queue.
    std::optional<ListenerFailure> pause(Time retry_at);
    // Brings a pause to an end at once, as when a connection has closed.
    void retry_now(Time now);
    // When a paused acceptor wants to try again; nullopt while accepting.
    std::optional<Time> retry_at() const;
    // Watches the socket again when paused, the pause is over and has_room.
    std::optional<ListenerFailure> resume_if_due(Time now, bool has_room);

  private:
    std::optional<ListenerFailure> set_events(std::uint32_t events);

    UniqueFd socket_;
    int port_ = 0;
    int epoll_ = -1;
    std::uint64_t tag_ = 0;
    bool accepting_ = true;
    Time retry_at_{};
};

}  // namespace mivo::http
