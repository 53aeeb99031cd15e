/*
 * Makes an IPv4 TCP socket that is already listening, non-blocking and closed on exec; the first
 * step that fails throws with its errno and its own name.
 */
#include "devsim/TcpListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <system_error>

namespace nimbrel::devsim {

namespace {
[[noreturn]] void fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}
}  // namespace

UniqueFd openTcpListener(std::uint16_t port, int backlog) {
    UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
    if (!listener) fail("socket");
    const int on = 1;
    // Has to come before bind: it lets a restarted process take the port while connections of its
    // last run are still in TIME_WAIT.
    if (::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) fail("SO_REUSEADDR");
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(port);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) fail("bind");
    if (::listen(listener.get(), backlog) != 0) fail("listen");
    return listener;
}

}  // namespace nimbrel::devsim
