#include "http/acceptor.hpp"

#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "http/address-text.hpp"

namespace mivo::http {

std::string errno_text(int error) { return std::strerror(error); }

std::optional<std::string> Acceptor::listen(const std::array<std::uint8_t, 4>& address_octets, int port, int backlog) {
    const std::string endpoint = endpoint_text(address_octets, port);
    if (port < 0 || port > 65535) return "Cannot bind " + endpoint + ": port out of range";
    socket_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
    if (!socket_) return "Cannot create the listening socket: " + errno_text(errno);
    const int on = 1;
    if (::setsockopt(socket_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0) {
        return "Cannot set SO_REUSEADDR on the listening socket: " + errno_text(errno);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    std::memcpy(&address.sin_addr, address_octets.data(), address_octets.size());
    if (::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
        return "Cannot bind " + endpoint + ": " + errno_text(errno);
    }
    if (::listen(socket_.get(), backlog) < 0) {
        return "Cannot listen on " + endpoint + ": " + errno_text(errno);
    }
    socklen_t address_length = sizeof address;
    if (::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &address_length) < 0) {
        return "Cannot read the address of " + endpoint + ": " + errno_text(errno);
    }
    port_ = ntohs(address.sin_port);
    return std::nullopt;
}

std::optional<std::string> Acceptor::watch(int epoll, std::uint64_t tag) {
    epoll_ = epoll;
    tag_ = tag;
    epoll_event event{EPOLLIN, {.u64 = tag_}};
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, socket_.get(), &event) < 0) {
        return "Cannot watch the listening socket: " + errno_text(errno);
    }
    accepting_ = true;
    return std::nullopt;
}

Accepted Acceptor::accept_one() {
    sockaddr_in peer{};
    socklen_t peer_length = sizeof peer;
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
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM: return {Accepted::Kind::OutOfDescriptors, {}, 0, {}};
        default: return {Accepted::Kind::Fatal, {}, 0, "Cannot accept a connection: " + errno_text(error)};
    }
}

std::optional<std::string> Acceptor::set_events(std::uint32_t events) {
    epoll_event event{events, {.u64 = tag_}};
    if (::epoll_ctl(epoll_, EPOLL_CTL_MOD, socket_.get(), &event) < 0) {
        return "Cannot watch the listening socket: " + errno_text(errno);
    }
    return std::nullopt;
}

std::optional<std::string> Acceptor::pause(Time retry_at) {
    retry_at_ = retry_at;
    if (!accepting_) return std::nullopt;
    accepting_ = false;
    return set_events(0);
}

void Acceptor::retry_now(Time now) {
    if (!accepting_) retry_at_ = now;
}

std::optional<Acceptor::Time> Acceptor::retry_at() const {
    if (accepting_) return std::nullopt;
    return retry_at_;
}

std::optional<std::string> Acceptor::resume_if_due(Time now, bool has_room) {
    if (accepting_ || !has_room || now < retry_at_) return std::nullopt;
    accepting_ = true;
    return set_events(EPOLLIN);
}

}  // namespace mivo::http
