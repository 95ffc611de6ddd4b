#pragma once
// A device moves whole protocol frames to and from the chip.
//
// Contract: the connection over it is its only user, on one thread at a time;
// interrupt() and isInterrupted() may come from any thread. sendPacket() and
// receivePacket() block at most their time-out (DEFAULT_TIMEOUT: the
// device's own); receivePacket() returns -999 when no whole frame came and
// keeps the part of a frame that did, for the next call. acquireRid() and
// releaseRid() never block.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "vossel_export.h"

enum ConnectionModeFlag : unsigned int {
    CONNECTION_DEBUGHOST = 0x01,
    CONNECTION_USB = 0x02,
    CONNECTION_LIBUSB0 = 0x04,
    CONNECTION_LIBUSB1 = 0x08,
    CONNECTION_TCPHOST = 0x10,
};

class VOSSEL_EXPORT TargetDevice {
public:
    virtual ~TargetDevice();

    virtual unsigned int connectionMode() = 0;
    virtual unsigned int defaultTimeout() = 0;
    virtual unsigned int maxWriteBlockSize() = 0;
    virtual unsigned int maxReadBlockSize() = 0;  // 0: no block-read command
    virtual unsigned int maxReadBatchSize() = 0;  // 0: no batching
    virtual void comBreak();
    virtual int reopen(int disappearTimeout, int reappearTimeout) = 0;
    virtual unsigned char acquireRid();
    virtual void releaseRid(unsigned char rid);
    virtual int sendPacket(const std::vector<unsigned char>& frame, unsigned int timeout) = 0;
    virtual int receivePacket(std::vector<unsigned char>& frame, unsigned int timeout) = 0;
    // A whole frame that has already come in, without a wait or a system call;
    // false when none has. The answers of a batch mostly arrive together.
    virtual bool takeReceivedPacket(std::vector<unsigned char>&) { return false; }

    // A stopped run must not wait out a time-out of seconds: after interrupt()
    // (from any thread) the device's own polls end with -985, and the
    // connection over it refuses every further operation. Not undone: the run
    // that owns the device is over.
    void interrupt();
    bool isInterrupted() const { return interrupted_.load(); }
    // True when interrupt() also ends a receivePacket() that is waiting, so the
    // connection need not wake up now and then to look for one.
    virtual bool receiveEndsOnInterrupt() const { return false; }

protected:
    // Called by interrupt(), from any thread: ends the device's pending waits.
    virtual void wakeWaits() {}
    // Sleeps `ms`, or less when interrupt() comes first; false when interrupted.
    bool pause(unsigned int ms);

private:
    std::atomic<bool> interrupted_{false};
    std::mutex pauseMutex_;
    std::condition_variable pauseEnded_;
};
