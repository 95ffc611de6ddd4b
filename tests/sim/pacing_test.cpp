// Realistic timing keeps the line to its baud rate. Only a sanity bound: the
// transfer may not beat the line (10 bits per byte); speed goals live in bench/.

#include "sim_fixture.h"

#include <chrono>

#include "link/memory_access.h"
#include "sim/chip/chip_registers.h"

namespace vsim_test {
namespace {

using namespace vsim;

using PacingTest = SimTest;

TEST_F(PacingTest, RequestsAndAnswersTakeAtLeastTheirLineTime)
{
    ModuleOptions options;
    options.timing = Timing::Realistic;
    options.baudRate = 38400;
    start(options);
    constexpr int READS = 100; // 100 requests of 11 bytes, 100 answers of 10 bytes
    Bytes batch;
    for (int i = 0; i < READS; ++i)
        AppendReadRequest(batch, CMD_READ32, CHIP_ID_REG, 0x80);
    const auto begin = std::chrono::steady_clock::now();
    host->sendFrame(batch);
    int answers = 0;
    while (answers < READS && host->receiveFrame())
        ++answers;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    ASSERT_EQ(answers, READS);
    // Requests and answers overlap on a full-duplex line: the longer direction bounds it.
    const double lineSeconds = READS * 11 * 10.0 / options.baudRate;
    EXPECT_GE(seconds, 0.9 * lineSeconds);
}

} // namespace
} // namespace vsim_test
