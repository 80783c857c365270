#pragma once

// A port of 127.0.0.1 that refuses every connection for the life of the process: bound and never
// listening, so the kernel refuses each connection and no other program can take the port
// meanwhile. 0 when no socket could be bound.

#include <cstdint>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

inline std::uint16_t refusedLoopbackPort()
{
    static const std::uint16_t port = [] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return std::uint16_t(0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ::close(fd);
            return std::uint16_t(0);
        }
        return static_cast<std::uint16_t>(ntohs(address.sin_port)); // fd stays open for good
    }();
    return port;
}

} // namespace testsupport
