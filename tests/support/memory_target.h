#pragma once
// Target memory as the memory-access protocol sees it: every address holds a
// known pattern byte until written. Answers request frames the way the debug
// host does, for a pseudo-terminal target and for the in-process fake device.

#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>
#include <vector>

#include "link/target_device.h"
#include "tests/support/target_end.h"

namespace vtest {

unsigned char PatternByte(std::uint32_t address);
// The pattern bytes of [address, address + size).
Bytes PatternBytes(std::uint32_t address, std::size_t size);

class MemoryModel {
public:
    unsigned char byte(std::uint32_t address) const;
    // The response to a request frame; none for writes and foreign frames.
    std::optional<Bytes> answer(const Bytes& request);

private:
    std::unordered_map<std::uint32_t, unsigned char> written_;
};

// Splits concatenated unescaped frames.
std::vector<Bytes> SplitFrames(const Bytes& frames);

// Serves requests on a pseudo-terminal until the host closes its side (or, as
// a safety net, no request came for `idleMs`).
void ServeMemory(TargetEnd& end, MemoryModel& memory, int idleMs = 10000);

// A frame device in the same process: answers from a MemoryModel right away,
// and reports a time-out at once when nothing is queued.
class FakeDevice : public TargetDevice {
public:
    struct Limits {
        unsigned int maxWriteBlock = 32768;
        unsigned int maxReadBlock = 0;
        unsigned int maxReadBatch = 512;
        unsigned int defaultTimeout = 40;
        unsigned int mode = CONNECTION_DEBUGHOST;
    };
    explicit FakeDevice(Limits limits) : limits_(limits) {}

    unsigned int connectionMode() override { return limits_.mode; }
    unsigned int defaultTimeout() override { return limits_.defaultTimeout; }
    unsigned int maxWriteBlockSize() override { return limits_.maxWriteBlock; }
    unsigned int maxReadBlockSize() override { return limits_.maxReadBlock; }
    unsigned int maxReadBatchSize() override { return limits_.maxReadBatch; }
    int reopen(int, int) override { return 0; }
    unsigned char acquireRid() override;
    void releaseRid(unsigned char rid) override;
    int sendPacket(const std::vector<unsigned char>& frame, unsigned int timeout) override;
    int receivePacket(std::vector<unsigned char>& frame, unsigned int timeout) override;

    MemoryModel memory;
    bool answers = true;                 // false: requests stay unanswered
    int sendResult = 0;                  // what sendPacket reports
    std::vector<Bytes> sends;            // the bytes of every sendPacket call
    std::vector<unsigned int> sendTimeouts;
    std::vector<unsigned int> receiveTimeouts;
    std::deque<Bytes> incoming;          // frames that receivePacket delivers
    int ridsOut = 0;                     // acquired and not given back

private:
    Limits limits_;
};

} // namespace vtest
