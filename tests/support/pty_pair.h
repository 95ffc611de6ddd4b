#pragma once
// A pseudo-terminal pair for tests: the library opens the slave side by its
// path, the test plays the target on the master side.

#include <cstddef>
#include <string>
#include <vector>

namespace vtest {

using Bytes = std::vector<unsigned char>;

class PtyPair {
public:
    PtyPair(); // a failure to create the pair fails the running test
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool valid() const { return master_ >= 0; }
    const std::string& slavePath() const { return slavePath_; }

    // Writes every byte; false when the line refuses them within the time.
    bool write(const Bytes& bytes, int timeoutMs = 2000);
    // Waits up to `timeoutMs` for the first byte, then takes what has arrived,
    // at most `max` bytes. Empty on time-out or when the slave side is gone.
    Bytes readSome(std::size_t max, int timeoutMs);
    // The target disappears: the slave side sees a hang-up.
    void closeMaster();
    // Sends the flow-control character `stop` (XOFF) and waits until the slave's
    // line discipline has stopped its output. The slave must have no output
    // waiting to be read here. False when the stop was not seen within the time.
    bool stopSlaveOutput(unsigned char stop, int timeoutMs = 2000);
    // Waits until the slave side has at least `count` bytes of input to read.
    bool waitForSlaveInput(std::size_t count, int timeoutMs = 2000) const;

private:
    int master_ = -1;
    std::string slavePath_;
};

} // namespace vtest
