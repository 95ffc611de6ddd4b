#pragma once
// The debug-host frame device over a serial port: frames out with escaping
// when the line uses XON/XOFF, frames in through a PacketParser.

#include <QString>
#include <memory>
#include <mutex>
#include <vector>

#include "link/packet_parser.h"
#include "link/serial_device.h"
#include "link/target_device.h"
#include "vossel_export.h"

class VOSSEL_EXPORT DebugHostDevice : public TargetDevice {
public:
    DebugHostDevice();
    ~DebugHostDevice() override;
    DebugHostDevice(const DebugHostDevice&) = delete;
    DebugHostDevice& operator=(const DebugHostDevice&) = delete;

    int open(const QString& name);
    // Why the last open failed, in the system's words.
    QString errorString() const;
    int close();
    bool ready() const;
    bool setBaudRate(int baudRate);
    // Also restarts frame reassembly in the mode that fits the new flow control.
    bool setFlowCtrl(int flowCtrl);

    unsigned int connectionMode() override;
    unsigned int defaultTimeout() override;
    unsigned int maxWriteBlockSize() override;
    unsigned int maxReadBlockSize() override;
    unsigned int maxReadBatchSize() override;
    void comBreak() override;
    int reopen(int disappearTimeout, int reappearTimeout) override;
    // Not serialised with receivePacket: one thread may send while another receives.
    int sendPacket(const std::vector<unsigned char>& frame, unsigned int timeout) override;
    int receivePacket(std::vector<unsigned char>& frame, unsigned int timeout) override;
    bool takeReceivedPacket(std::vector<unsigned char>& frame) override;
    bool receiveEndsOnInterrupt() const override { return true; }

protected:
    void wakeWaits() override;

private:
    void resetParser();
    // With mutex_ held: the bytes the current frame still needs, or a header's worth between frames.
    unsigned int bytesWanted() const;
    // With mutex_ held.
    bool takeKeptPacket(std::vector<unsigned char>& frame);

    std::mutex mutex_; // receiving, breaks and reopen; taken before the serial port's locks
    SerialDevice serial_;
    PacketParser parser_;
    std::unique_ptr<unsigned char[]> receiveBuffer_;
    const unsigned int defaultTimeout_;
};
