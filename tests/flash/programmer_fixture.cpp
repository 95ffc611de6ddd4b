/*
 * Test helpers and a fixture that build up a simulated module in stages over its port.
 * startProgrammer calls startModule, which calls startFirmware, so each stage assumes the one
 * before it passed. Each stage stores the session's connection, chip and programmer pointers for
 * the tests to use. The free helpers read the writes a module received, build one-packet images,
 * and make repeatable random data.
 */
#include "tests/flash/programmer_fixture.h"

#include <random>

#include "link/memory_access.h"
#include "tests/support/wire_requests.h"
#include "tools/sample_data.h"

std::vector<WireWrite> WireWrites(const std::vector<std::uint8_t>& received)
{
    std::vector<WireWrite> writes;
    // Only CMD_WRITE32 requests count, and each size is the byte count of that request's data.
    for (const WireRequest& request : WireRequests(received))
        if (request.code == CMD_WRITE32)
            writes.push_back({request.address, static_cast<unsigned int>(request.data.size())});
    return writes;
}

std::unique_ptr<LodData> MakeImage(unsigned int address, const std::vector<std::uint8_t>& bytes)
{
    auto image = std::make_unique<LodData>();
    auto* packet = new LodPacket(address);
    // Bytes are read as little-endian words, and a tail shorter than four is dropped: 10 bytes
    // give two words and the last 2 bytes are lost.
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4)
        packet->data.append(LoadLe32(&bytes[i]));
    image->addPacket(packet);
    return image;
}

std::vector<std::uint8_t> RandomBytes(std::size_t size, unsigned int seed)
{
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(random());
    return bytes;
}

void ProgrammerFixture::startFirmware(vsim::ModuleOptions options)
{
    module = std::make_unique<vsim::Module>(options);
    std::string error;
    ASSERT_TRUE(module->start(&error)) << error;
    ASSERT_EQ(session.open(QString::fromStdString(module->portPath())), 0);
    connection = session.connection();
    chip = session.chip();
}

void ProgrammerFixture::startModule(vsim::ModuleOptions options)
{
    // An ASSERT inside a helper only returns from that helper, so the fatal failure has to be
    // checked here to stop this stage.
    ASSERT_NO_FATAL_FAILURE(startFirmware(options));
    ASSERT_EQ(session.enterMonitor(), 0);
    samples::SampleOptions sampleOptions;
    sampleOptions.flashModel = options.flashModel;
    const std::unique_ptr<LodData> ramrun = samples::MakeRamrun(options.chip, vsim::RAMRUN_LINK_HOST, sampleOptions);
    ASSERT_EQ(session.runRamrun(ramrun.get()), 0);
}

void ProgrammerFixture::startProgrammer(vsim::ModuleOptions options)
{
    ASSERT_NO_FATAL_FAILURE(startModule(std::move(options)));
    ASSERT_EQ(session.startProgrammer(2000), 0);
    programmer = session.programmer();
}

std::vector<vsim::ProgrammerLogEntry> ProgrammerFixture::commands(unsigned int code) const
{
    std::vector<vsim::ProgrammerLogEntry> out;
    for (const auto& e : module->programmerLog())
        if (e.kind == vsim::ProgrammerLogEntry::Command && e.code == code)
            out.push_back(e);
    return out;
}

void ProgrammerFixture::TearDown()
{
    // The session is closed before the module is stopped, so the port is released while its other
    // end still exists.
    session.close();
    if (module)
        module->stop();
    module.reset();
}
