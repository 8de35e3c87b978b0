#pragma once

// The server's single-threaded event loop: one request per connection, request
// heads read from every connection at once, complete requests handled one at a
// time on the loop thread, responses sent without blocking the loop.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "http/acceptor.hpp"
#include "http/protocol.hpp"

namespace mivo::http {

struct RequestLineFailure {
    enum class Kind {
        ClosedBeforeLine,
        Malformed,
        TooLarge,
        TimedOut,
        ReadError,
        Displaced,  // closed to make room for a newer connection
    } kind;
    std::string message;
};

class Handler {
  public:
    virtual ~Handler() = default;
    // Answers a request whose path is confined. Called on the loop thread; no
    // other connection makes progress until it returns.
    virtual Response handle(const Request& request) = 0;
    // A connection whose request head could not be read or parsed; it gets no
    // response and is closed.
    virtual void request_line_failed(const RequestLineFailure& failure) = 0;
    // Called before the loop asks its parked responses for their answers,
    // once a poll interval: what they read may be shared for that round.
    virtual void parked_poll_begins() {}
    // A descriptor that becomes readable when a parked response may have its
    // answer (the files it waits on have changed), read once the loop
    // starts; -1 for none: then they are asked once a poll interval alone.
    virtual int parked_wakeup_fd() { return -1; }
    // That descriptor is readable: takes what it holds, and tells whether
    // the parked responses are to be asked for their answers now.
    virtual bool parked_wakeup() { return false; }
};

struct ListenOptions {
    std::array<std::uint8_t, 4> address{};
    int port = 0;  // 0 picks a free port; on_listening tells which
    int backlog = 128;
    int head_timeout_ms = 30000;  // from accept to the end of the request head
    std::size_t max_line = 8192;
    std::size_t max_head = 65536;
    // Open connections at most; 0 derives the number from the descriptor
    // limit (connection_table_size). A new connection at the limit displaces
    // the oldest one still reading its head, or else gives the oldest parked
    // request its expiry answer early; accepting pauses while there is neither.
    std::size_t max_connections = 0;
    // Connections from one client address at most; a new one beyond this
    // displaces that client's oldest connection still reading its head.
    std::size_t max_connections_per_client = 256;
    int send_stall_timeout_ms = 60000;  // a reader that takes nothing for this long is dropped
    int linger_ms = 2000;               // how long input is drained after the response
    int park_poll_interval_ms = 200;    // how often parked requests are asked for their answer
    int park_timeout_ms = 60000;        // a parked request gets its expiry answer after this

    // When this descriptor (e.g. an eventfd) becomes readable, serve closes every
    // connection and the listener and returns nullopt.
    int stop_fd = -1;
    // Called on the loop thread once the socket listens, with its port.
    std::function<void(int port)> on_listening;
};

// Sets up the listener (IPv4 TCP, SO_REUSEADDR, bind, listen) and serves until
// setting up or accepting fails; returns the step that failed and its errno
// (`message` says it in a line). Ignores SIGPIPE for the whole process: a
// client that goes away is an error of the call that writes to it, never a
// signal.
std::optional<ListenerFailure> serve(const ListenOptions& options, Handler& handler);

// How many connections the loop keeps open under a descriptor limit
// (RLIMIT_NOFILE): the limit less descriptors kept in reserve for the files,
// builds and dependency-file saves of the request being handled; at most
// `ceiling` unless that is 0.
std::size_t connection_table_size(std::uint64_t descriptor_limit, std::size_t ceiling);

// The first IPv4 address of a host name, or nullopt with the reason in error.
std::optional<std::array<std::uint8_t, 4>> lookup_host(const std::string& name, std::string& error);

}  // namespace mivo::http
