/*
 * Asks the kernel for a socket's peer credentials.
 */
#include "platform/local_socket_peer.h"

#include <sys/socket.h>

namespace platform {

LocalSocketPeer localSocketPeer(intptr_t descriptor)
{
    if (descriptor < 0)
        return {};
    ucred credentials{};
    socklen_t size = sizeof credentials;
    // A failed call, an unexpected size or a process id that is not positive all give the default
    // answer, with known false.
    if (::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0
        || size != sizeof credentials || credentials.pid <= 0)
        return {};
    return {true, static_cast<int64_t>(credentials.pid), static_cast<uint32_t>(credentials.uid)};
}

} // namespace platform
