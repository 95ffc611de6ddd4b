/*
 * These are the defaults a transport may override. queueWrite32 writes at once, sendQueued has
 * nothing to send, writeReadBack and readWords are built on writeBlock and readBlock, and
 * linkLostReason reports nothing.
 */
#include "link/target_connection.h"

#include <algorithm>

#include "link/memory_access.h"

TargetConnection::~TargetConnection() = default;

int TargetConnection::queueWrite32(unsigned int address, unsigned int value, unsigned int timeout)
{
    return write32(address, value, timeout);
}

int TargetConnection::sendQueued()
{
    return 0;
}

int TargetConnection::writeReadBack(unsigned int address, const void* data, unsigned int size, void* readBack,
                                    unsigned int timeout)
{
    const int written = writeBlock(address, const_cast<void*>(data), size, timeout);
    // The read-back runs only after a successful write. A failed write's code is returned as it
    // is.
    return written != 0 ? written : readBlock(address, readBack, size, timeout);
}

int TargetConnection::readWords(const std::vector<unsigned int>& addresses, std::vector<unsigned int>& values,
                                unsigned int timeout)
{
    values.clear();
    if (addresses.empty())
        return 0;
    const auto [low, high] = std::minmax_element(addresses.begin(), addresses.end());
    // The span runs from the lowest address to four bytes past the highest, so the last word fits.
    // For example, addresses 0x100 and 0x108 give 12 bytes.
    std::vector<unsigned char> span(static_cast<std::size_t>(*high) - *low + 4);
    if (const int r = readBlock(*low, span.data(), static_cast<unsigned int>(span.size()), timeout); r != 0)
        return r;
    for (const unsigned int address : addresses)
        values.push_back(LoadLe32(span.data() + (address - *low)));
    return 0;
}

QString TargetConnection::linkLostReason() const
{
    return {};
}
