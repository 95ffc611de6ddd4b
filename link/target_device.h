#pragma once
// A device moves whole protocol frames to and from the chip.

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
};
