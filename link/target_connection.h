#pragma once
// Memory access and event waits on a target, whatever the transport.

#include <QList>
#include <QString>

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
    virtual int writeInternal8(unsigned int address, unsigned char value, unsigned int timeout) = 0;
    virtual int write8(unsigned int address, unsigned char value, unsigned int timeout) = 0;
    virtual int write16(unsigned int address, unsigned short value, unsigned int timeout) = 0;
    virtual int write32(unsigned int address, unsigned int value, unsigned int timeout) = 0;
    virtual int writeBlock(unsigned int address, void* data, unsigned int size, unsigned int timeout) = 0;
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
