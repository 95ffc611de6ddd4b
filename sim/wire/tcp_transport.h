#pragma once
// The host side of a simulated debug-host server: a socket listening on
// 127.0.0.1 only. One host at a time: a host that connects takes the place of
// the one before, which is disconnected. While no host is connected, whatever the
// module sends is dropped, like a server with nobody to talk to.

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>

#include "sim/wire/transport.h"

namespace vsim {

class TcpTransport : public Transport {
public:
    // Listens on 127.0.0.1:port, or on a free port when `port` is 0. Null with a
    // message on failure.
    static std::unique_ptr<TcpTransport> create(unsigned short port, std::string* error);
    ~TcpTransport() override;

    int read(unsigned char* buffer, std::size_t max, int timeoutMs) override;
    bool write(const unsigned char* data, std::size_t size) override;
    void close() override;
    bool isOpen() const override;
    unsigned char frameStartByte() const override;
    int parserMode() const override;
    std::string hostName() const override; // 127.0.0.1:port
    std::uint64_t session() const override;

private:
    TcpTransport(int listener, int wake, unsigned short port);
    void acceptHost();
    void dropHost();

    // The receive thread swaps the host's socket under the exclusive lock; writes
    // use it under the shared one, and close() takes everything down.
    mutable std::shared_mutex fdLock_;
    int listener_;
    int host_ = -1;
    int wake_; // eventfd that close() signals to end blocked polls
    const unsigned short port_;
    std::atomic<bool> closed_{false};
    std::atomic<std::uint64_t> session_{0};
};

} // namespace vsim
