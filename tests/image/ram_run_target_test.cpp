// The ram-run loader against the simulated module: monitor entry, the image's
// packets on the wire, and the start confirmation.

#include <string>
#include <vector>

#include "image/lod_data.h"
#include "image/ram_run.h"
#include "link/memory_access.h"
#include "link/target_error.h"
#include "tests/image/sim_target.h"
#include "tests/support/chip_family_name.h"
#include "tests/support/memory_target.h"
#include "tools/sample_data.h"

namespace {

// The runs of consecutive SRAM bytes the host wrote, in wire order
// (a long packet may travel in several frames).
std::vector<std::pair<unsigned int, unsigned int>> sramWriteRuns(const std::vector<WireRequest>& requests)
{
    // Only CMD_WRITE32 frames of more than one word to SRAM are counted, so single-word register
    // and context writes never show up as runs. A frame that starts where the last run ends
    // extends it. For example, 1024 bytes at A followed by 512 bytes at A + 1024 make one run {A,
    // 1536}.
    std::vector<std::pair<unsigned int, unsigned int>> runs; // address, bytes
    for (const WireRequest& r : requests) {
        if (r.code != CMD_WRITE32 || r.data.size() <= 4 || !ChipInfo::isSram(r.address))
            continue;
        if (!runs.empty() && runs.back().first + runs.back().second == r.address)
            runs.back().second += unsigned(r.data.size());
        else
            runs.push_back({r.address, unsigned(r.data.size())});
    }
    return runs;
}

class RamRunOnModule : public SimTarget {
protected:
    // Builds the image with the simulated module's flash model, so its descriptor matches the
    // module that runs it.
    std::unique_ptr<LodData> sampleRamrun(vsim::ChipFamily family)
    {
        samples::SampleOptions options;
        options.flashModel = module->options().flashModel;
        return samples::MakeRamrun(family, vsim::RAMRUN_LINK_HOST, options);
    }

    int run(LodData* image)
    {
        RamRun loader;
        loader.init(chip.get(), image, connection.get());
        // Returns the loader's code, with 0 meaning the run went through.
        return loader.run();
    }
};

class RamRunPerFamily : public RamRunOnModule, public ::testing::WithParamInterface<vsim::ChipFamily> {};

TEST_P(RamRunPerFamily, SampleImageStartsTheProgrammer)
{
    vsim::ModuleOptions options;
    options.chip = GetParam();
    ASSERT_NO_FATAL_FAILURE(start(options));
    const auto image = sampleRamrun(GetParam());
    EXPECT_EQ(run(image.get()), 0);
    EXPECT_EQ(module->state(), vsim::ModuleState::Programmer);
}

INSTANTIATE_TEST_SUITE_P(Families, RamRunPerFamily,
                         ::testing::Values(vsim::ChipFamily::Chip8809, vsim::ChipFamily::Chip8826,
                                           vsim::ChipFamily::Chip8955, vsim::ChipFamily::Chip8955U01),
                         ChipFamilyParamName);

TEST_F(RamRunOnModule, WritesOnlyNonEmptyPacketsInFileOrder)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const auto sample = sampleRamrun(vsim::ChipFamily::Chip8809);
    // Body halves in reverse address order, the descriptor last, empty packets between.
    const LodPacket* descriptor = sample->packets()[0];
    const LodPacket* body = sample->packets()[2];
    // Packet data is 32-bit words, so the high half starts half * 4 bytes past the body's base.
    // For example, 1000 words give 500 words in each half, with the high half starting 2000 bytes
    // in.
    const qsizetype half = body->data.size() / 2;
    auto* low = new LodPacket(body->baseAddress);
    low->data = body->data.mid(0, half);
    auto* high = new LodPacket(body->baseAddress + unsigned(half) * 4);
    high->data = body->data.mid(half);
    LodData image;
    image.addPacket(high);
    image.addPacket(new LodPacket(0x81C08000));
    image.addPacket(low);
    image.addPacket(new LodPacket(0x81C09000));
    // Copies the descriptor, because the sample image still holds the original.
    image.addPacket(new LodPacket(*descriptor));

    EXPECT_EQ(run(&image), 0);
    EXPECT_EQ(module->state(), vsim::ModuleState::Programmer);
    // The expected list has three runs: high, low, then the descriptor. The two empty packets add
    // nothing, and the order is the file's order, not the address order.
    const std::vector<std::pair<unsigned int, unsigned int>> expected = {
        {high->baseAddress, high->size()}, {low->baseAddress, low->size()}, {descriptor->baseAddress, descriptor->size()}};
    EXPECT_EQ(sramWriteRuns(requests()), expected);
}

TEST_F(RamRunOnModule, ImageWithoutPacketsStillSendsTheStartCommand)
{
    ASSERT_NO_FATAL_FAILURE(start());
    LodData empty;
    EXPECT_EQ(run(&empty), 0);
    // The monitor took the context, but no programmer was there to start.
    EXPECT_EQ(module->state(), vsim::ModuleState::RamRun);
    const std::vector<WireRequest> wire = requests();
    ASSERT_GE(wire.size(), 2u);
    // The context word and the start command are the last two requests on the wire, in that order.
    const WireRequest& context = wire[wire.size() - 2];
    const WireRequest& h2p = wire.back();
    EXPECT_EQ(context.address, ChipInfo::bootHostXCtxAddress());
    EXPECT_EQ(context.data, (std::vector<unsigned char>{0xFF, 0, 0, 0}));
    EXPECT_EQ(h2p.code, CMD_WRITE_INTERNAL8);
    EXPECT_EQ(h2p.address, ChipInfo::INT_DEBUG_HOST_H2P_STATUS_REG());
    EXPECT_EQ(h2p.data, (std::vector<unsigned char>{0xFF}));
}

TEST_F(RamRunOnModule, ImageForAnotherChipNeverReportsBack)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const auto image = sampleRamrun(vsim::ChipFamily::Chip8826);
    EXPECT_EQ(run(image.get()), 0);
    // run still returns 0, so a zero code alone does not show that a programmer started. Only the
    // module's state tells the two apart.
    EXPECT_EQ(module->state(), vsim::ModuleState::RamRun);
}

// The image travels unacknowledged: a frame that a flipped byte spoils is
// dropped by the monitor unseen. The programmer must never start from RAM that
// does not hold the image.
class RamRunSpoiledFrame : public RamRunOnModule, public ::testing::WithParamInterface<int> {};

TEST_P(RamRunSpoiledFrame, NeverStartsFromRamThatDoesNotHoldTheImage)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const auto image = sampleRamrun(vsim::ChipFamily::Chip8809);
    std::string error;
    // The fault flips one received byte after the given count. Either the run fails and the module
    // must not be in programmer mode, or it succeeds and every packet's words must be found in
    // RAM.
    ASSERT_TRUE(module->addFault("flip:after=" + std::to_string(GetParam()) + ",dir=rx", &error)) << error;
    const int rc = run(image.get());
    if (rc != 0) {
        EXPECT_NE(module->state(), vsim::ModuleState::Programmer) << "code " << rc;
        return;
    }
    for (const LodPacket* packet : image->packets()) {
        std::vector<unsigned char> ram(packet->size());
        ASSERT_EQ(connection->readBlock(packet->baseAddress, ram.data(), packet->size(), 2000), 0);
        // RAM is read back as bytes and each word is rebuilt little-endian before it is compared
        // with the packet's word.
        for (qsizetype w = 0; w < packet->data.size(); ++w)
            ASSERT_EQ(LoadLe32(&ram[4 * w]), packet->data[w]) << "RAM at 0x" << std::hex << packet->baseAddress + 4 * w;
    }
}

// In the monitor entry, in the body's frames and in the start command.
INSTANTIATE_TEST_SUITE_P(Positions, RamRunSpoiledFrame, ::testing::Values(20, 300, 2000, 4000, 6000, 6400),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "ByteAfter" + std::to_string(info.param);
                         });

// The loader's 3 s start time-out is fixed; this is the one test that waits it out.
TEST_F(RamRunOnModule, StartNeverConfirmedTimesOut)
{
    vsim::ModuleOptions options;
    // The module stays silent on the 0xFF start status, so the loader must end with
    // TARGET_ERR_TIMEOUT and not reach programmer mode.
    options.faults = {"h2p-silent:value=0xFF"};
    ASSERT_NO_FATAL_FAILURE(start(options));
    const auto image = sampleRamrun(vsim::ChipFamily::Chip8809);
    EXPECT_EQ(run(image.get()), TARGET_ERR_TIMEOUT);
    EXPECT_NE(module->state(), vsim::ModuleState::Programmer);
}

TEST(RamRunUnprepared, RunBeforeInitTouchesNothing)
{
    auto device = std::make_shared<vtest::FakeDevice>(vtest::FakeDevice::Limits{});
    LocalConnection connection(device);
    ChipInfo chip(&connection);
    LodData image;
    RamRun loader;
    // Both a run before init and a run after init with a null image must fail before anything is
    // sent on the device.
    EXPECT_EQ(loader.run(), TARGET_ERR_FAILED);
    loader.init(&chip, nullptr, &connection);
    EXPECT_EQ(loader.run(), TARGET_ERR_FAILED);
    EXPECT_TRUE(device->sends.empty());
}

TEST(RamRunUnprepared, ConnectionInNeitherModeIsNoDevice)
{
    vtest::FakeDevice::Limits limits;
    // With mode 0 the connection is in neither mode, so the run ends with TARGET_ERR_NO_DEVICE and
    // sends nothing.
    limits.mode = 0;
    auto device = std::make_shared<vtest::FakeDevice>(limits);
    LocalConnection connection(device);
    ChipInfo chip(&connection);
    LodData image;
    RamRun loader;
    loader.init(&chip, &image, &connection);
    EXPECT_EQ(loader.run(), TARGET_ERR_NO_DEVICE);
    EXPECT_TRUE(device->sends.empty());
}

} // namespace
