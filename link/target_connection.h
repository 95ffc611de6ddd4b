#pragma once
// Memory access and event waits on a target, whatever the transport.
//
// Contract of every implementation:
// - Threads: one thread at a time drives a connection (the worker of its
//   port); only interrupt() and linkLostReason() may come from another.
// - Blocking: an operation blocks at most its time-out (DEFAULT_TIMEOUT: the
//   layer's own), comBreak() for the break it sends, reopen() for the
//   disappear and reappear time-outs it is given; interrupt() ends any of
//   them within a fraction of a second.
// - After a time-out (-999) the connection stays open. Through a debug-host
//   server a late answer is dropped; on a serial line or USB it may still
//   come and fail the next read with -995 (its request id does not match).
//   After -996 (the link went away) and after interrupt() (-985) every later
//   operation fails at once the same way.
// - Results are 0 or a TargetError code, never a byte count.

#include <QList>
#include <QString>
#include <vector>

#include "vossel_export.h"

class VOSSEL_EXPORT TargetConnection {
public:
    TargetConnection() = default;
    TargetConnection(const TargetConnection&) = default;
    TargetConnection& operator=(const TargetConnection&) = default;
    virtual ~TargetConnection();

    virtual unsigned int connectionMode() = 0;
    virtual void comBreak() = 0;
    virtual int reopen(int disappearTimeout, int reappearTimeout) = 0;
    virtual int readInternal8(unsigned int address, unsigned char& value, unsigned int timeout) = 0;
    virtual int read8(unsigned int address, unsigned char& value, unsigned int timeout) = 0;
    virtual int read16(unsigned int address, unsigned short& value, unsigned int timeout) = 0;
    virtual int read32(unsigned int address, unsigned int& value, unsigned int timeout) = 0;
    virtual int readBlock(unsigned int address, void* buffer, unsigned int size, unsigned int timeout) = 0;
    // The 32-bit words at `addresses` (in any order) into `values`: 0, or the
    // failure of a read. This one reads the block they span at once; a link
    // that reads word by word asks for just these words.
    virtual int readWords(const std::vector<unsigned int>& addresses, std::vector<unsigned int>& values,
                          unsigned int timeout);
    virtual int writeInternal8(unsigned int address, unsigned char value, unsigned int timeout) = 0;
    virtual int write8(unsigned int address, unsigned char value, unsigned int timeout) = 0;
    virtual int write16(unsigned int address, unsigned short value, unsigned int timeout) = 0;
    virtual int write32(unsigned int address, unsigned int value, unsigned int timeout) = 0;
    virtual int writeBlock(unsigned int address, void* data, unsigned int size, unsigned int timeout) = 0;
    // Writes the block, then reads the same range back into `readBack`: 0, or
    // the failure of the write or of the read. This one writes and then reads;
    // a link that batches its reads sends the read requests with the write.
    virtual int writeReadBack(unsigned int address, const void* data, unsigned int size, void* readBack,
                              unsigned int timeout);
    // A write32 that may wait for the connection's next send and leave in front
    // of it, sparing the line a send of its own. It leaves before anything else
    // of this connection: a wait for an answer or an event, or sendQueued(),
    // sends it first, and a failure to send it is that operation's failure;
    // reopen() drops it.
    // This one writes at once; a link that sends several frames in one write
    // keeps it.
    virtual int queueWrite32(unsigned int address, unsigned int value, unsigned int timeout);
    // Sends a queued write now: 0, or the failure of its send.
    virtual int sendQueued();
    virtual void clearEvents() = 0;
    virtual int waitAnyEvent(const QList<unsigned int>& events, unsigned int& event, unsigned int timeout) = 0;
    virtual int waitOneEvent(unsigned int event, unsigned int timeout) = 0;
    // Why the link went away for good, in words for the operator ("the debug-host
    // server closed the connection"); empty while it works, and where the
    // transport cannot tell.
    virtual QString linkLostReason() const;
    // Ends the run on this connection from another thread: the operation that
    // waits now returns -985 (TARGET_ERR_CANCELED) within a fraction of a
    // second, whatever its time-out, and so does every later one.
    virtual void interrupt() = 0;
};
