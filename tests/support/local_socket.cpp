/*
 * Probes a Unix stream socket with one real connect, then closes it.
 */
#include "tests/support/local_socket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace turnova::test {

bool acceptsConnections(const std::string& path) {
    sockaddr_un addr{};
    // sun_path holds 108 bytes on Linux: 107 characters fit with their terminating zero, 108 do
    // not.
    if (path.size() >= sizeof addr.sun_path) return false;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

}  // namespace turnova::test
