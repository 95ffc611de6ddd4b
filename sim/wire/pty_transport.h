#pragma once
// The host side of the simulated serial line: a pseudo-terminal whose slave the
// host opens like a COM port. The simulator keeps a slave descriptor of its own
// open so that the line survives the host closing and reopening the port.

#include <atomic>
#include <memory>
#include <shared_mutex>
#include <string>

#include "sim/wire/transport.h"

namespace vsim {

class PtyTransport : public Transport {
public:
    // Creates the pseudo-terminal; null with a message on failure.
    static std::unique_ptr<PtyTransport> create(std::string* error);
    ~PtyTransport() override;

    int read(unsigned char* buffer, std::size_t max, int timeoutMs) override;
    bool write(const unsigned char* data, std::size_t size) override;
    void close() override;
    bool isOpen() const override;
    unsigned char frameStartByte() const override;
    // Escaped frames while the host has XON/XOFF on its end of the line, plain otherwise.
    int parserMode() const override;
    std::string hostName() const override;

private:
    PtyTransport(int master, int slave, int wake, std::string slaveName);

    // Descriptors are used under a shared lock and closed under the exclusive one, so
    // that close() never pulls a descriptor from under a blocked call.
    mutable std::shared_mutex fdLock_;
    int master_;
    int slave_;
    int wake_; // eventfd that close() signals to end blocked polls
    std::atomic<bool> closed_{false};
    const std::string slaveName_;
};

} // namespace vsim
