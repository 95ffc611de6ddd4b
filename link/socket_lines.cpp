/*
 * Blocking helpers for text commands on a stream socket. SocketSendAll loops until every byte is
 * sent. SocketReadLine polls and reads one byte at a time against a single deadline, so it never
 * consumes a byte past the newline.
 */
#include "link/socket_lines.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/socket.h>

bool SocketSendAll(int socket, const char* data, std::size_t size)
{
    while (size > 0) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising
        // SIGPIPE.
        const ssize_t n = ::send(socket, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

bool SocketReadLine(int socket, std::string& line, int timeoutMs, std::size_t maxLength)
{
    using Clock = std::chrono::steady_clock;
    line.clear();
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // A line of exactly maxLength characters still succeeds. The loop ends only once a further
    // character has been stored.
    while (line.size() <= maxLength) {
        // The remaining time is rounded up, so with 0.3 ms left the poll still waits 1 ms instead
        // of giving up early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{socket, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, int(left)) <= 0)
            return false;
        char c = 0;
        const ssize_t n = ::recv(socket, &c, 1, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        if (c == '\n')
            return true;
        line.push_back(c);
    }
    return false;
}
