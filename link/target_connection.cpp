#include "link/target_connection.h"

TargetConnection::~TargetConnection() = default;

int TargetConnection::writeReadBack(unsigned int address, const void* data, unsigned int size, void* readBack,
                                    unsigned int timeout)
{
    const int written = writeBlock(address, const_cast<void*>(data), size, timeout);
    return written != 0 ? written : readBlock(address, readBack, size, timeout);
}

QString TargetConnection::linkLostReason() const
{
    return {};
}
