/*
 * Writes a block so that a damaged write is caught. Links that check their own data get a plain
 * write, and any other link gets a write with read-back and one retry.
 */
#include "link/read_back_write.h"

#include <cstring>
#include <vector>

#include "link/target_connection.h"
#include "link/target_device.h"
#include "link/target_error.h"
#include "link/trace.h"

bool LinkChecksItsData(TargetConnection* connection)
{
    return connection->connectionMode() & (CONNECTION_USB | CONNECTION_TCPHOST);
}

int WriteBlockReadBack(TargetConnection* connection, unsigned int address, const void* data, unsigned int size)
{
    if (LinkChecksItsData(connection))
        return connection->writeBlock(address, const_cast<void*>(data), size, DEFAULT_TIMEOUT);
    std::vector<unsigned char> readBack(size);
    // There are at most two attempts. A mismatch is traced and written again, while an error from
    // writeReadBack ends the loop at once with its code.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (const int r = connection->writeReadBack(address, data, size, readBack.data(), DEFAULT_TIMEOUT); r != 0)
            return r;
        if (std::memcmp(readBack.data(), data, size) == 0)
            return 0;
        VosselTrace(0, "Write at 0x%08x did not arrive whole (attempt %d)", address, attempt + 1);
    }
    return TARGET_ERR_IO;
}
