/*
 * Opens an IPv4 listening socket, takes connections from it one per call, and turns its epoll
 * watch off and on. listen has to come first, then watch, which stores the epoll descriptor and
 * tag that later event changes reuse. Once watched, accepting_ tells whether new connections are
 * reported, and retry_at_ when a paused socket may go on. Failures are returned as values holding
 * the step and its errno, which message turns into one line.
 */
#include "http/acceptor.hpp"

#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "http/address-text.hpp"

namespace mivo::http {

std::string errno_text(int error) { return std::strerror(error); }

std::string message(const ListenerFailure& failure) {
    using Step = ListenerFailure::Step;
    const std::string cause = errno_text(failure.error);
    switch (failure.step) {
        case Step::PortRange: return "Cannot bind " + failure.endpoint + ": port out of range";
        case Step::CreateSocket: return "Cannot create the listening socket: " + cause;
        case Step::SetReuseAddress: return "Cannot set SO_REUSEADDR on the listening socket: " + cause;
        case Step::Bind: return "Cannot bind " + failure.endpoint + ": " + cause;
        case Step::Listen: return "Cannot listen on " + failure.endpoint + ": " + cause;
        case Step::ReadAddress: return "Cannot read the address of " + failure.endpoint + ": " + cause;
        case Step::WatchListener: return "Cannot watch the listening socket: " + cause;
        case Step::CreateEventQueue: return "Cannot create the event queue: " + cause;
        case Step::WatchStop: return "Cannot watch the stop descriptor: " + cause;
        case Step::WaitForEvents: return "Cannot wait for network events: " + cause;
        case Step::Accept: return "Cannot accept a connection: " + cause;
    }
    return cause;
}

std::optional<ListenerFailure> Acceptor::listen(const std::array<std::uint8_t, 4>& address_octets, int port,
                                                int backlog) {
    const std::string endpoint = endpoint_text(address_octets, port);
    using Step = ListenerFailure::Step;
    // Checked before the cast to 16 bits below, which would wrap: 65536 would become 0 and ask the
    // kernel for a port of its choice.
    if (port < 0 || port > 65535) return ListenerFailure{Step::PortRange, 0, endpoint};
    socket_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
    if (!socket_) return ListenerFailure{Step::CreateSocket, errno};
    const int on = 1;
    // Must precede bind, where it takes effect: the port can then be bound while old connections
    // linger in TIME_WAIT.
    if (::setsockopt(socket_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0) {
        return ListenerFailure{Step::SetReuseAddress, errno};
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    // The octets already stand in network order, so unlike the port they are copied without
    // conversion.
    std::memcpy(&address.sin_addr, address_octets.data(), address_octets.size());
    if (::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
        return ListenerFailure{Step::Bind, errno, endpoint};
    }
    if (::listen(socket_.get(), backlog) < 0) {
        return ListenerFailure{Step::Listen, errno, endpoint};
    }
    socklen_t address_length = sizeof address;
    // For port 0 the kernel picked a port; reading the address back is how port_ learns it.
    if (::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &address_length) < 0) {
        return ListenerFailure{Step::ReadAddress, errno, endpoint};
    }
    port_ = ntohs(address.sin_port);
    return std::nullopt;
}

std::optional<ListenerFailure> Acceptor::watch(int epoll, std::uint64_t tag) {
    epoll_ = epoll;
    tag_ = tag;
    // Without EPOLLET the watch is level-triggered, so connections still queued after a wakeup are
    // reported again by the next wait.
    epoll_event event{EPOLLIN, {.u64 = tag_}};
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, socket_.get(), &event) < 0) {
        return ListenerFailure{ListenerFailure::Step::WatchListener, errno};
    }
    accepting_ = true;
    return std::nullopt;
}

Accepted Acceptor::accept_one() {
    sockaddr_in peer{};
    socklen_t peer_length = sizeof peer;
    // The flags are given again because on Linux an accepted socket does not inherit them from the
    // listener.
    const int fd =
        ::accept4(socket_.get(), reinterpret_cast<sockaddr*>(&peer), &peer_length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
        return {Accepted::Kind::Connection, UniqueFd(fd), ntohl(peer.sin_addr.s_addr), {}};
    }
    const int error = errno;
    switch (error) {
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
            return {Accepted::Kind::NoneWaiting, {}, 0, {}};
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
        case ETIMEDOUT: return {Accepted::Kind::Failed, {}, 0, {}};
        // The connection stays in the listen queue in these cases, so the level-triggered watch
        // would wake the loop again at once unless the socket is paused.
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM: return {Accepted::Kind::OutOfDescriptors, {}, 0, {}};
        default: return {Accepted::Kind::Fatal, {}, 0, error};
    }
}

std::optional<ListenerFailure> Acceptor::set_events(std::uint32_t events) {
    // EPOLL_CTL_MOD replaces the whole registration, so the tag has to be supplied again along
    // with the events.
    epoll_event event{events, {.u64 = tag_}};
    if (::epoll_ctl(epoll_, EPOLL_CTL_MOD, socket_.get(), &event) < 0) {
        return ListenerFailure{ListenerFailure::Step::WatchListener, errno};
    }
    return std::nullopt;
}

// When already paused, this just moves the retry time and leaves epoll alone. Otherwise the event
// mask becomes 0 while the socket stays registered, so that resuming is another modification.
std::optional<ListenerFailure> Acceptor::pause(Time retry_at) {
    retry_at_ = retry_at;
    if (!accepting_) return std::nullopt;
    accepting_ = false;
    return set_events(0);
}

// Makes the pause due but does not touch epoll; the watch returns with the next resume_if_due that
// has room.
void Acceptor::retry_now(Time now) {
    if (!accepting_) retry_at_ = now;
}

std::optional<Acceptor::Time> Acceptor::retry_at() const {
    if (accepting_) return std::nullopt;
    return retry_at_;
}

std::optional<ListenerFailure> Acceptor::resume_if_due(Time now, bool has_room) {
    // A time equal to retry_at_ already counts as due. Without room the pause stays in force, even
    // past its time.
    if (accepting_ || !has_room || now < retry_at_) return std::nullopt;
    accepting_ = true;
    return set_events(EPOLLIN);
}

}  // namespace mivo::http
