// The target's end of the line over an in-memory transport, so that the tests
// see every write the target makes.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "link/memory_access.h"
#include "link/packet_parser.h"
#include "sim/wire/frame_endpoint.h"

namespace vsim_test {
namespace {

using Bytes = std::vector<unsigned char>;

// Hands the target one burst of bytes, then stays silent; keeps every write.
class BurstTransport : public vsim::Transport {
public:
    explicit BurstTransport(Bytes burst) : burst_(std::move(burst)) {}

    int read(unsigned char* buffer, std::size_t max, int timeoutMs) override
    {
        std::unique_lock lock(mutex_);
        if (!burst_.empty() && !closed_) {
            const std::size_t n = std::min(max, burst_.size());
            std::copy_n(burst_.begin(), n, buffer);
            burst_.erase(burst_.begin(), burst_.begin() + std::ptrdiff_t(n));
            return int(n);
        }
        changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs < 0 ? 1000 : timeoutMs), [&] { return closed_; });
        return closed_ ? -1 : 0;
    }
    bool write(const unsigned char* data, std::size_t size) override
    {
        std::lock_guard lock(mutex_);
        writes.emplace_back(data, data + size);
        changed_.notify_all();
        return true;
    }
    void close() override
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }
    bool isOpen() const override { return true; }
    unsigned char frameStartByte() const override { return FRAME_START_SERIAL; }
    int parserMode() const override { return PARSER_MODE_PLAIN; }
    std::string hostName() const override { return "burst"; }

    // Waits until `count` bytes have been written in all.
    bool waitWritten(std::size_t count)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(2), [&] {
            std::size_t total = 0;
            for (const Bytes& w : writes)
                total += w.size();
            return total >= count;
        });
    }

    std::vector<Bytes> writes; // guarded by mutex_ while the endpoint runs

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    Bytes burst_;
    bool closed_ = false;
};

// Requests that came in one burst get their answers in one write, however long
// the target takes between them: the host wakes once for them, as a line's
// adapter hands a burst over, not once an answer.
TEST(FrameEndpoint, AnswersToOneBurstOfRequestsLeaveInOneWrite)
{
    constexpr int Requests = 3;
    Bytes burst;
    for (int i = 0; i < Requests; ++i)
        AppendReadRequest(burst, CMD_READ32, 0x1000u + 4u * unsigned(i), static_cast<unsigned char>(0x80 + i));
    auto owned = std::make_unique<BurstTransport>(burst);
    BurstTransport* transport = owned.get();
    vsim::FrameEndpoint endpoint(std::move(owned), 921600, false, false);
    endpoint.start([&](const std::vector<unsigned char>& request) {
        Bytes answer;
        const unsigned char value[4] = {1, 2, 3, 4};
        AppendReadResponse(answer, request[9], value, sizeof value);
        endpoint.send(answer);
        // A slow target: the sender would have sent the first answer alone by now.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    ASSERT_TRUE(transport->waitWritten(Requests * 10u));
    endpoint.stop();
    ASSERT_EQ(transport->writes.size(), 1u);
    EXPECT_EQ(transport->writes[0].size(), Requests * 10u);
}

} // namespace
} // namespace vsim_test
