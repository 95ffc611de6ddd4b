#pragma once
// Target memory access and event waits over a frame device (serial debug host
// or USB monitor), in the memory-access protocol.

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "link/count_down_timer.h"
#include "link/target_connection.h"
#include "link/target_device.h"
#include "vossel_export.h"

class VOSSEL_EXPORT LocalConnection : public TargetConnection {
public:
    explicit LocalConnection(std::shared_ptr<TargetDevice> device);
    LocalConnection(const LocalConnection&) = default; // copies share the device
    LocalConnection& operator=(const LocalConnection&) = default;
    ~LocalConnection() override;

    unsigned int connectionMode() override;
    void comBreak() override;
    int reopen(int disappearTimeout, int reappearTimeout) override;
    int readInternal8(unsigned int address, unsigned char& value, unsigned int timeout) override;
    int read8(unsigned int address, unsigned char& value, unsigned int timeout) override;
    int read16(unsigned int address, unsigned short& value, unsigned int timeout) override;
    int read32(unsigned int address, unsigned int& value, unsigned int timeout) override;
    // Reads exactly `size` bytes, whatever the size and the device's transfer limits.
    int readBlock(unsigned int address, void* buffer, unsigned int size, unsigned int timeout) override;
    // On a device that batches its reads, a batch of word requests at a time.
    int readWords(const std::vector<unsigned int>& addresses, std::vector<unsigned int>& values,
                  unsigned int timeout) override;
    int writeInternal8(unsigned int address, unsigned char value, unsigned int timeout) override;
    int write8(unsigned int address, unsigned char value, unsigned int timeout) override;
    int write16(unsigned int address, unsigned short value, unsigned int timeout) override;
    int write32(unsigned int address, unsigned int value, unsigned int timeout) override;
    int writeBlock(unsigned int address, void* data, unsigned int size, unsigned int timeout) override;
    // On a device that batches its reads, a block of one frame and the first
    // batch of read requests leave in one send.
    int writeReadBack(unsigned int address, const void* data, unsigned int size, void* readBack,
                      unsigned int timeout) override;
    // On a device that batches its reads, the write waits for the next send.
    int queueWrite32(unsigned int address, unsigned int value, unsigned int timeout) override;
    int sendQueued() override;
    // Drops the events that arrived while a read waited for its response.
    void clearEvents() override;
    // An empty list takes the first event of any id. Events that arrived while a
    // read waited for its response are looked at first, oldest first.
    int waitAnyEvent(const QList<unsigned int>& events, unsigned int& event, unsigned int timeout) override;
    int waitOneEvent(unsigned int event, unsigned int timeout) override;
    void interrupt() override;

private:
    // The device takes several frames in one send: a serial line.
    bool sendsFramesTogether() const;
    // Queued frames go first, in the same send.
    int send(const std::vector<unsigned char>& frames, unsigned int timeout);
    // The next frame before `timer` runs out, waited for in slices so that an
    // interrupt ends the wait soon.
    int receive(std::vector<unsigned char>& frame, StartOnUseTimer& timer);
    int readValue(unsigned char code, unsigned int address, void* out, int size, unsigned int timeout);
    int writeValue(unsigned char code, unsigned int address, const void* data, unsigned int size,
                   unsigned int timeout);
    int waitReadRsp(int rid, void* out, int size, unsigned int timeout);
    // `ahead`: frames that leave in the same send, before the requests.
    int readBatch(unsigned int address, void* buffer, unsigned int size, unsigned int timeout,
                  std::vector<unsigned char> ahead = {});
    // One read request each, sent together; the values land at their offsets in `out`.
    struct BatchRead {
        unsigned int address;
        unsigned int offset;
        int width; // 4 or 1
    };
    int readScattered(const std::vector<BatchRead>& reads, unsigned char* out, unsigned int timeout,
                      std::vector<unsigned char> ahead = {});
    // Data bytes of one block-write frame on this device; 0 when it takes no block writes.
    unsigned int blockFrameData() const;
    int readByBlocks(unsigned int address, unsigned char* buffer, unsigned int size, unsigned int timeout);
    int readByWords(unsigned int address, unsigned char* buffer, unsigned int size, unsigned int timeout);
    template <typename Accept>
    int waitEvent(Accept accept, unsigned int& event, unsigned int timeout);

    void keepEvent(std::uint32_t id);

    std::shared_ptr<TargetDevice> device_;
    // A target may report a command's completion while the host is polling memory;
    // dropping that event would turn a finished command into a time-out.
    std::deque<std::uint32_t> keptEvents_;
    // Frames of queueWrite32 waiting for the next send.
    std::vector<unsigned char> queued_;
};
