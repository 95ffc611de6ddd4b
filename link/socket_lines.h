#pragma once
// Text lines over a local stream socket, for the simulated USB bus: its
// simulator side and the library's backend speak the same short commands.

#include <cstddef>
#include <string>

#include "vossel_export.h"

// Sends every byte; false when the peer is gone.
VOSSEL_EXPORT bool SocketSendAll(int socket, const char* data, std::size_t size);
// One line without its newline, waiting at most `timeoutMs` for all of it; false on
// a time-out, a closed peer, or a line longer than `maxLength`.
VOSSEL_EXPORT bool SocketReadLine(int socket, std::string& line, int timeoutMs, std::size_t maxLength = 256);
