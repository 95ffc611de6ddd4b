// The flash programmer's host side against a simulated module over a real
// pseudo-terminal: what reaches the target, in which slots, and what comes back.

#include <QList>
#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <optional>
#include <thread>
#include <tuple>

#include "image/flash_programmer_protocol.h"
#include "link/fcs.h"
#include "link/memory_access.h"
#include "link/target_device.h"
#include "link/target_error.h"
#include "tests/flash/programmer_fixture.h"
#include "tests/support/wire_requests.h"

namespace {

constexpr unsigned int FLASH = 0x88000000;

std::vector<std::uint8_t> Slice(const std::vector<std::uint8_t>& v, std::size_t at, std::size_t n)
{
    return {v.begin() + static_cast<long>(at), v.begin() + static_cast<long>(at + n)};
}

struct ChunkCase {
    const char* name;
    unsigned int offset;
    unsigned int size;
    std::vector<std::pair<unsigned int, unsigned int>> chunks; // (offset, size)
    QList<int> progress;
};

class ChunkingTest : public ProgrammerFixture, public ::testing::WithParamInterface<ChunkCase> {};

} // namespace

TEST_P(ChunkingTest, ChunksFollowBlockBoundariesAndAlternateSlots)
{
    const ChunkCase& c = GetParam();
    startProgrammer();
    const auto data = RandomBytes(c.size, 1);
    const auto image = MakeImage(FLASH + c.offset, data);
    QList<int> progress;
    QObject::connect(programmer, &FlashProgram::programProgress, [&](int p) { progress << p; });

    ASSERT_EQ(programmer->program(image.get()), 0);

    const auto posted = commands(FPC_CMD_ERASE_PROGRAM);
    ASSERT_EQ(posted.size(), c.chunks.size());
    for (std::size_t i = 0; i < posted.size(); ++i) {
        EXPECT_EQ(posted[i].flashOffset, c.chunks[i].first) << i;
        EXPECT_EQ(posted[i].size, c.chunks[i].second) << i;
        EXPECT_EQ(posted[i].slot, static_cast<int>(i % 2)) << i;
        EXPECT_EQ(posted[i].mask, 0xFFFFu) << i;
    }
    EXPECT_EQ(progress, c.progress);
    EXPECT_EQ(Slice(flash(), c.offset, c.size), data);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, ChunkingTest,
    ::testing::Values(ChunkCase{"UnalignedStart", 0x8000, 0x20000, {{0x8000, 0x8000}, {0x10000, 0x10000}, {0x20000, 0x8000}}, {25, 75, 100}},
                      ChunkCase{"ThreeEqualChunks", 0x10000, 0x30000, {{0x10000, 0x10000}, {0x20000, 0x10000}, {0x30000, 0x10000}}, {33, 66, 100}}),
    [](const auto& info) { return std::string(info.param.name); });

using FlashProgramTest = ProgrammerFixture;

TEST_F(FlashProgramTest, ErasedSubBlocksAreNeitherSentNorProgrammed)
{
    startProgrammer();
    module->setFlash(0x10000, std::vector<std::uint8_t>(0x10000, 0x00)); // old content everywhere
    std::vector<std::uint8_t> data(0x10000, 0xFF);
    std::fill_n(data.begin() + 0x1000, 0x1000, 0x11);
    std::fill_n(data.begin() + 0x3000, 0x1000, 0x5C);
    const auto image = MakeImage(FLASH + 0x10000, data);
    module->clearWireLogs();

    ASSERT_EQ(programmer->program(image.get()), 0);

    const auto posted = commands(FPC_CMD_ERASE_PROGRAM);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].mask, 0x000Au);
    std::vector<WireWrite> bulk;
    for (const WireWrite& w : WireWrites(module->wireReceived()))
        if (w.size > 16)
            bulk.push_back(w);
    ASSERT_EQ(bulk.size(), 2u);
    EXPECT_EQ(bulk[0].address, posted[0].ramAddress + 0x1000);
    EXPECT_EQ(bulk[1].address, posted[0].ramAddress + 0x3000);
    EXPECT_EQ(bulk[0].size, 0x1000u);
    EXPECT_EQ(Slice(flash(), 0x10000, 0x10000), data);
}

TEST_F(FlashProgramTest, EraseCutsRangesAtBlockBoundaries)
{
    startProgrammer();
    ASSERT_EQ(programmer->erase(FLASH + 0x1000, 0x21000), 0);
    const auto posted = commands(FPC_CMD_ERASE);
    ASSERT_EQ(posted.size(), 3u);
    const std::pair<unsigned int, unsigned int> expected[] = {{0x1000, 0xF000}, {0x10000, 0x10000}, {0x20000, 0x2000}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(posted[i].flashOffset, expected[i].first);
        EXPECT_EQ(posted[i].size, expected[i].second);
    }
    EXPECT_EQ(programmer->erase(FLASH + 0x800, 0x1000), TARGET_ERR_PARAM);
    EXPECT_EQ(programmer->erase(FLASH, 0x1800), TARGET_ERR_PARAM);
}

namespace {

// A request the programmer refuses with `code` before anything goes out.
struct RefusedCase {
    const char* name;
    int (*request)(FlashProgram&);
    int code;
};

// Programs an image of one sector at the flash start and a second packet of `size` random bytes at `address`.
int ProgramWithSecondPacket(FlashProgram& programmer, unsigned int address, unsigned int size)
{
    const auto image = MakeImage(FLASH, RandomBytes(0x1000, 2));
    const auto second = MakeImage(address, RandomBytes(size, 3));
    image->addPacket(new LodPacket(*second->packets().first()));
    return programmer.program(image.get());
}

int OverwritePastTheWindow(FlashProgram& programmer)
{
    std::vector<unsigned char> bytes(0x2000, 0x5A);
    return programmer.overwrite(FLASH + 0xFFF000, bytes.data(), 0x2000);
}

int CheckFcsOf(FlashProgram& programmer, unsigned int* address, unsigned int size)
{
    unsigned int fcs = 0;
    return programmer.checkFcs(1, address, &size, &fcs);
}

void PrintTo(const RefusedCase& c, std::ostream* out)
{
    *out << c.name;
}

class ProgrammerRequest : public ProgrammerFixture, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(ProgrammerRequest, IsRefusedBeforeAnythingIsSent)
{
    startProgrammer();
    module->clearWireLogs();
    EXPECT_EQ(GetParam().request(*programmer), GetParam().code);
    EXPECT_TRUE(module->wireReceived().empty());
    EXPECT_TRUE(commands(FPC_CMD_ERASE_PROGRAM).empty());
}

// Flash offsets are 24 bits: a range running past 16 MiB would wrap to the boot sector.
INSTANTIATE_TEST_SUITE_P(
    Invalid, ProgrammerRequest,
    ::testing::Values(
        RefusedCase{"APacketWhoseSizeIsNoWholeNumberOfSectors",
                    [](FlashProgram& p) { return ProgramWithSecondPacket(p, FLASH + 0x10000, 0x1800); },
                    TARGET_ERR_NOT_ALIGNED},
        RefusedCase{"APacketThatStartsInsideASector",
                    [](FlashProgram& p) { return ProgramWithSecondPacket(p, FLASH + 0x10400, 0x1000); },
                    TARGET_ERR_NOT_ALIGNED},
        RefusedCase{"APacketRunningPastTheFlashWindow",
                    [](FlashProgram& p) { return ProgramWithSecondPacket(p, FLASH + 0xFFF000, 0x2000); },
                    TARGET_ERR_PARAM},
        RefusedCase{"AnEraseRunningPastTheFlashWindow",
                    [](FlashProgram& p) { return p.erase(FLASH + 0xFF0000, 0x20000); }, TARGET_ERR_PARAM},
        RefusedCase{"AnEraseWhoseSizeWrapsTheAddressAround",
                    [](FlashProgram& p) { return p.erase(FLASH + 0xFFF000, 0xFFFFF000); }, TARGET_ERR_PARAM},
        RefusedCase{"AnOverwriteRunningPastTheFlashWindow", &OverwritePastTheWindow, TARGET_ERR_PARAM},
        RefusedCase{"AnFcsCheckOfMoreThan32KiB",
                    [](FlashProgram& p) {
                        unsigned int address = FLASH;
                        return CheckFcsOf(p, &address, 32769);
                    },
                    TARGET_ERR_PARAM},
        RefusedCase{"AnFcsCheckWithoutItsAddresses", [](FlashProgram& p) { return CheckFcsOf(p, nullptr, 0x1000); },
                    TARGET_ERR_PARAM}),
    [](const auto& info) { return std::string(info.param.name); });

// The single-word reads since the host last handed a check to the programmer by
// writing its command word: what it read of the check's outcome. The list's own
// read-back, before the hand-over, is not among them. None when no check was handed over.
std::optional<std::vector<unsigned int>> ReadsAfterTheCheck(const std::vector<std::uint8_t>& received)
{
    std::optional<std::vector<unsigned int>> reads;
    for (const WireRequest& request : WireRequests(received)) {
        if (request.code == CMD_WRITE32 && request.data.size() == 4 && LoadLe32(request.data.data()) == FPC_CMD_CHECK_FCS)
            reads.emplace();
        else if (request.code == CMD_READ32 && reads)
            reads->push_back(request.address);
    }
    return reads;
}

// Where the programmer writes the sum it computed for each entry of a check list at `list`.
std::vector<unsigned int> ComputedFcsWords(unsigned int list, std::size_t entries)
{
    std::vector<unsigned int> words;
    for (std::size_t i = 0; i < entries; ++i)
        words.push_back(list + static_cast<unsigned int>(i * FPC_FCS_ENTRY_SIZE + FPC_FCS_ENTRY_FCS_OFFSET));
    return words;
}

} // namespace

TEST_F(FlashProgramTest, FailedCheckNamesTheRangeThatDiffersAndLeavesTheProgrammerUsable)
{
    startProgrammer();
    auto data = RandomBytes(0x2000, 4);
    module->setFlash(0, data);
    unsigned int addresses[] = {FLASH, FLASH + 0x1000};
    unsigned int sizes[] = {0x1000, 0x1000};
    unsigned int good[] = {FCSCalculate(data.data(), 0x1000), FCSCalculate(data.data() + 0x1000, 0x1000)};
    unsigned int bad[] = {good[0], good[1] ^ 1};
    module->clearWireLogs();
    EXPECT_EQ(programmer->checkFcs(2, addresses, sizes, bad), TARGET_ERR_CRC);
    // The target's sums are read back after the check, and only the second range differs.
    const auto checks = commands(FPC_CMD_CHECK_FCS);
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(ReadsAfterTheCheck(module->wireReceived()), ComputedFcsWords(checks[0].ramAddress, 2));
    EXPECT_EQ(programmer->lastFailedOffset(), std::optional<unsigned int>(0x1000));
    // The failure event completed the command: nothing is left pending.
    EXPECT_EQ(programmer->checkFcs(2, addresses, sizes, good), 0);
    EXPECT_EQ(programmer->checkFcs(FLASH + 0x1000, 0x1000, good[1]), 0);
}

// The last GPS image piece is left pending; when it fails, the next check
// reports that failure and reads nothing back from a check that never ran.
TEST_F(FlashProgramTest, FailedImagePieceIsReportedByTheNextCheck)
{
    startProgrammer();
    const auto bytes = RandomBytes(0x8000, 10);
    const QByteArray data(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    ASSERT_EQ(programmer->imageInitial(1, static_cast<unsigned int>(data.size()), true, 0xFFFF), 0);
    ASSERT_TRUE(module->addFault("fail-command:n=1"));
    ASSERT_EQ(programmer->imageSendData(data, 30000), 0);

    module->clearWireLogs();
    EXPECT_EQ(programmer->checkFcs(FLASH, 0x1000, 0), TARGET_ERR_FLASH_PROGRAM);
    EXPECT_TRUE(commands(FPC_CMD_CHECK_FCS).empty());
    EXPECT_EQ(ReadsAfterTheCheck(module->wireReceived()), std::nullopt) << "the check was handed over";
    // The failure completed the piece's command: the next check runs.
    const auto flashNow = flash();
    EXPECT_EQ(programmer->checkFcs(FLASH, 0x1000, FCSCalculate(const_cast<std::uint8_t*>(flashNow.data()), 0x1000)), 0);
}

TEST_F(FlashProgramTest, StartFailureEventFailsWithoutReadingTheMailbox)
{
    vsim::ModuleOptions options;
    options.faults = {"start:fail"};
    startModule(options);
    module->clearWireLogs();
    EXPECT_EQ(session.startProgrammer(2000), TARGET_ERR_FAILED);
    EXPECT_TRUE(module->wireReceived().empty());
    EXPECT_EQ(session.programmer()->erase(FLASH, 0x1000), TARGET_ERR_NULL_POINTER);
}

TEST_F(FlashProgramTest, StopFromAnotherThreadEndsTheTransferAtTheNextChunk)
{
    startProgrammer();
    const auto image = MakeImage(FLASH, RandomBytes(0x100000, 5));
    QObject::connect(programmer, &FlashProgram::programProgress, [&](int percent) {
        if (percent >= 25)
            std::thread([&] { programmer->stop(); }).join();
    });
    EXPECT_EQ(programmer->program(image.get()), TARGET_ERR_CANCELED);
    EXPECT_EQ(programmer->program(image.get()), TARGET_ERR_CANCELED); // the flag stays
    ASSERT_EQ(programmer->erase(FLASH + 0x200000, 0x1000), 0);         // completes the last posted chunk
    EXPECT_EQ(commands(FPC_CMD_ERASE_PROGRAM).size(), 4u);
}

TEST_F(FlashProgramTest, MeasuredProgrammingReportsEveryCommandsTime)
{
    startProgrammer();
    programmer->setPreferEraseProgramTime(0);
    const auto data = RandomBytes(0x21000, 10);
    const auto image = MakeImage(FLASH, data);
    std::vector<bool> sectorSizes;
    int tooLong = 0;
    QObject::connect(programmer, &FlashProgram::eraseProgramTime, [&](int, bool sector) { sectorSizes.push_back(sector); });
    QObject::connect(programmer, &FlashProgram::eraseProgramTimeTooLong, [&] { ++tooLong; });

    ASSERT_EQ(programmer->run(image.get(), false, true, true), 0);

    EXPECT_EQ(sectorSizes, (std::vector<bool>{false, false, true})); // 0x10000, 0x10000, then 0x1000
    EXPECT_EQ(tooLong, 3);
    // One report per command the programmer took, in its order.
    const auto posted = commands(FPC_CMD_ERASE_PROGRAM);
    ASSERT_EQ(posted.size(), sectorSizes.size());
    for (std::size_t i = 0; i < posted.size(); ++i)
        EXPECT_EQ(sectorSizes[i], posted[i].size == 0x1000) << i;
    EXPECT_EQ(posted.back().flashOffset, 0x20000u);
    EXPECT_EQ(Slice(flash(), 0, data.size()), data);
}

// The bit sticks in the second of the verify's two 32 KiB ranges: the first
// differing range is the second one, so the first was found to match.
TEST_F(FlashProgramTest, StuckFlashBitFailsVerifyThenTheNextOperationRuns)
{
    vsim::ModuleOptions options;
    options.faults = {"stuck-bit:offset=0x9000,mask=0x01"};
    startProgrammer(options);
    auto data = RandomBytes(0x10000, 6);
    data[0x9000] &= 0xFE;
    const auto image = MakeImage(FLASH, data);
    EXPECT_EQ(programmer->run(image.get(), false, true, false), TARGET_ERR_FLASH_PROGRAM);
    const auto checks = commands(FPC_CMD_CHECK_FCS);
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(ReadsAfterTheCheck(module->wireReceived()), ComputedFcsWords(checks[0].ramAddress, 2))
        << "the verify's sums are read back";
    EXPECT_EQ(programmer->lastFailedOffset(), std::optional<unsigned int>(0x8000));
    EXPECT_EQ(programmer->erase(FLASH + 0x20000, 0x1000), 0);
}

TEST_F(FlashProgramTest, OverwriteFactoryBlockAndShutdownReachTheFlash)
{
    startProgrammer();
    const auto old = RandomBytes(0x2000, 11);
    module->setFlash(0x3FC000, old);
    auto patch = RandomBytes(100, 12);
    ASSERT_EQ(programmer->overwrite(FLASH + 0x3FC010, patch.data(), 100), 0);
    auto expected = old;
    std::copy(patch.begin(), patch.end(), expected.begin() + 0x10);
    EXPECT_EQ(Slice(flash(), 0x3FC000, 0x2000), expected); // neighbours keep their bytes

    auto block = RandomBytes(FPC_FACTORY_BLOCK_SIZE, 13);
    ASSERT_EQ(programmer->factWrite(FLASH + 0x3FE000, block.data()), 0);
    std::vector<std::uint8_t> back(FPC_FACTORY_BLOCK_SIZE);
    ASSERT_EQ(programmer->factRead(FLASH + 0x3FE000, back.data()), 0);
    EXPECT_EQ(back, block);
    EXPECT_EQ(Slice(flash(), 0x3FE000, block.size()), block);

    EXPECT_EQ(programmer->shutDownChip(), 0);
    EXPECT_EQ(commands(FPC_CMD_SHUTDOWN).size(), 1u);
}

// The target drops a frame that a lost byte spoiled, and says nothing; the
// frames after it may be swallowed too. Whatever byte of a factory write is
// lost, the write either fails or leaves exactly the block written, never a
// stale block or one written over the firmware.
class FlashProgramLostByteTest : public FlashProgramTest, public ::testing::WithParamInterface<int> {};

TEST_P(FlashProgramLostByteTest, AFactoryWriteNeverReportsWrongBytesAsWritten)
{
    startProgrammer();
    // Both command slots last held a write into the firmware: parameters left
    // there must never steer the factory write.
    auto patch = RandomBytes(64, 15);
    ASSERT_EQ(programmer->overwrite(FLASH + 0x1000, patch.data(), 64), 0);
    ASSERT_EQ(programmer->overwrite(FLASH + 0x2000, patch.data(), 64), 0);
    const auto block = RandomBytes(FPC_FACTORY_BLOCK_SIZE, 14);
    auto expected = flash();
    std::copy(block.begin(), block.end(), expected.begin() + 0x3FE000);
    std::string error;
    ASSERT_TRUE(module->addFault("drop:after=" + std::to_string(GetParam()) + ",dir=rx", &error)) << error;
    const int r = programmer->factWrite(FLASH + 0x3FE000, const_cast<std::uint8_t*>(block.data()));
    const auto now = flash();
    if (r == 0) {
        EXPECT_EQ(now, expected);
    } else {
        EXPECT_TRUE(std::equal(now.begin(), now.begin() + 0x3FE000, expected.begin())) << "code " << r;
    }
}

// In the frame header, in the block's payload, and in the frames that follow it.
INSTANTIATE_TEST_SUITE_P(Positions, FlashProgramLostByteTest, ::testing::Values(5, 600, 1040, 1050, 1060, 1070, 1080, 1090, 1100),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "ByteAfter" + std::to_string(info.param);
                         });

// The check list travels unacknowledged as well: were its frame dropped, the
// target would check the list its buffer held from an earlier check, which passed.
TEST_F(FlashProgramTest, ACheckWhoseListIsLostNeverPasses)
{
    startProgrammer();
    auto bytes = RandomBytes(4096, 18);
    ASSERT_EQ(programmer->overwrite(FLASH + 0x20000, bytes.data(), 4096), 0);
    const unsigned int goodFcs = FCSCalculate(bytes.data(), 4096);
    ASSERT_EQ(programmer->checkFcs(FLASH + 0x20000, 4096, goodFcs), 0); // into one slot
    ASSERT_EQ(programmer->checkFcs(FLASH + 0x20000, 4096, goodFcs), 0); // into the other
    std::string error;
    ASSERT_TRUE(module->addFault("drop:after=5,dir=rx", &error)) << error;
    EXPECT_NE(programmer->checkFcs(FLASH + 0x20000, 4096, goodFcs ^ 1), 0);
}

// A byte spoiled in or after an overwrite's data: a flipped byte spoils its frame
// alone, a dropped one takes the next frame's start with it.
class FlashProgramSpoiledOverwriteTest : public FlashProgramTest,
                                         public ::testing::WithParamInterface<std::tuple<const char*, int>> {};

TEST_P(FlashProgramSpoiledOverwriteTest, NeverReportsWrongBytesAsWritten)
{
    const auto [rule, position] = GetParam();
    startProgrammer();
    // Both command slots' buffers last held other bytes for the same range: a
    // dropped data frame would let the overwrite write those again.
    constexpr unsigned int Offset = 0x3F0000;
    auto old = RandomBytes(1024, 16);
    ASSERT_EQ(programmer->overwrite(FLASH + Offset, old.data(), 1024), 0);
    ASSERT_EQ(programmer->overwrite(FLASH + Offset, old.data(), 1024), 0);
    auto fresh = RandomBytes(1024, 17);
    auto expected = flash();
    std::copy(fresh.begin(), fresh.end(), expected.begin() + Offset);
    std::string error;
    ASSERT_TRUE(module->addFault(std::string(rule) + ":after=" + std::to_string(position) + ",dir=rx", &error))
        << error;
    const int r = programmer->overwrite(FLASH + Offset, fresh.data(), 1024);
    const auto now = flash();
    if (r == 0) {
        EXPECT_EQ(now, expected);
    } else {
        EXPECT_TRUE(std::equal(now.begin(), now.begin() + Offset, expected.begin())) << "code " << r;
        EXPECT_TRUE(std::equal(now.begin() + Offset + 1024, now.end(), expected.begin() + Offset + 1024))
            << "code " << r;
    }
}

INSTANTIATE_TEST_SUITE_P(RulesAndPositions, FlashProgramSpoiledOverwriteTest,
                         ::testing::Combine(::testing::Values("flip", "drop"),
                                            ::testing::Values(5, 600, 1040, 1060, 1100)),
                         [](const ::testing::TestParamInfo<std::tuple<const char*, int>>& info) {
                             return std::string(std::get<0>(info.param)) + "ByteAfter" +
                                    std::to_string(std::get<1>(info.param));
                         });

TEST_F(FlashProgramTest, BootMagicIsCheckedAtTheFirstBootPacket)
{
    startProgrammer();
    std::vector<std::uint8_t> boot(0x1000, 0xFF);
    StoreLe32(boot.data(), 0xD9EF0045);
    const auto good = MakeImage(0xA8000000, boot);
    EXPECT_EQ(programmer->run(good.get(), true, true, false), 0);
    StoreLe32(boot.data(), 0x12345678);
    const auto bad = MakeImage(0xA8000000, boot);
    EXPECT_EQ(programmer->run(bad.get(), true, false, false), TARGET_ERR_BOOT_MAGIC);
}

TEST_F(FlashProgramTest, GpsImageTravelsInPiecesAndIsProgrammed)
{
    startProgrammer();
    const auto bytes = RandomBytes(0x18000, 8);
    const QByteArray data(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    QList<int> progress;
    QObject::connect(programmer, &FlashProgram::programProgress, [&](int p) { progress << p; });

    ASSERT_EQ(programmer->imageInitial(1, static_cast<unsigned int>(data.size()), true, 0xFFFF), 0);
    ASSERT_EQ(programmer->imageSendData(data, 30000), 0);
    ASSERT_EQ(programmer->imageVerify(data), 0);
    ASSERT_EQ(programmer->imageProgram(50000), 0);

    const auto pieces = commands(FPC_CMD_IMAGE_DATA);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].size, 0x10000u);
    EXPECT_EQ(pieces[1].size, 0x8000u);
    EXPECT_EQ(commands(FPC_CMD_IMAGE_VERIFY).at(0).size, 3u);
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.last(), 100);
    auto corrupt = data;
    corrupt[5] = static_cast<char>(corrupt[5] ^ 1);
    EXPECT_EQ(programmer->imageVerify(corrupt), TARGET_ERR_FLASH_PROGRAM);
}

TEST_F(FlashProgramTest, UnpluggedModuleEndsTheRunWithAnError)
{
    vsim::ModuleOptions options;
    startProgrammer(options);
    programmer->setWaitEventTimeout(300);
    std::string error;
    ASSERT_TRUE(module->addFault("unplug:after-bytes=40000", &error)) << error;
    const auto image = MakeImage(FLASH, RandomBytes(0x40000, 9));
    const int r = programmer->program(image.get());
    EXPECT_LT(r, 0);
    EXPECT_NE(r, TARGET_ERR_CANCELED);
}

namespace {

// Plays the GPS receiver's status word from a script instead of reading it,
// and holds back the completion event until the script is used up; everything
// else goes to the real connection.
class ScriptedProgress : public TargetConnection {
public:
    ScriptedProgress(TargetConnection& real, std::deque<unsigned int> script) : real_(real), script_(std::move(script)) {}
    unsigned int watched = 0;

    unsigned int connectionMode() override { return real_.connectionMode(); }
    void comBreak() override { real_.comBreak(); }
    int reopen(int a, int b) override { return real_.reopen(a, b); }
    int readInternal8(unsigned int a, unsigned char& v, unsigned int t) override { return real_.readInternal8(a, v, t); }
    int read8(unsigned int a, unsigned char& v, unsigned int t) override { return real_.read8(a, v, t); }
    int read16(unsigned int a, unsigned short& v, unsigned int t) override { return real_.read16(a, v, t); }
    int read32(unsigned int a, unsigned int& v, unsigned int t) override
    {
        if (a != watched || script_.empty())
            return real_.read32(a, v, t);
        v = script_.front();
        script_.pop_front();
        return 0;
    }
    int readBlock(unsigned int a, void* b, unsigned int s, unsigned int t) override { return real_.readBlock(a, b, s, t); }
    int writeInternal8(unsigned int a, unsigned char v, unsigned int t) override { return real_.writeInternal8(a, v, t); }
    int write8(unsigned int a, unsigned char v, unsigned int t) override { return real_.write8(a, v, t); }
    int write16(unsigned int a, unsigned short v, unsigned int t) override { return real_.write16(a, v, t); }
    int write32(unsigned int a, unsigned int v, unsigned int t) override { return real_.write32(a, v, t); }
    int writeBlock(unsigned int a, void* d, unsigned int s, unsigned int t) override { return real_.writeBlock(a, d, s, t); }
    void clearEvents() override { real_.clearEvents(); }
    int waitAnyEvent(const QList<unsigned int>& events, unsigned int& event, unsigned int t) override
    {
        if (watched != 0 && !script_.empty())
            return TARGET_ERR_TIMEOUT;
        return real_.waitAnyEvent(events, event, t);
    }
    int waitOneEvent(unsigned int event, unsigned int t) override { return real_.waitOneEvent(event, t); }
    void interrupt() override { real_.interrupt(); }

private:
    TargetConnection& real_;
    std::deque<unsigned int> script_;
};

} // namespace

TEST_F(FlashProgramTest, GpsProgressIgnoresMarkersAndRepeatsAndEndsAtNinetyFive)
{
    startModule();
    ScriptedProgress scripted(*connection, {0xFFFFFFFF, 0, 0, 5, 5, 0x1000005, 40, 40, 0xFFFFFFFF, 95});
    FlashProgram gps(&scripted, chip);
    ASSERT_EQ(gps.checkStart(), 0);
    const QByteArray data(0x1000, '\x42');
    ASSERT_EQ(gps.imageInitial(0, 0x1000, false, 3), 0);
    ASSERT_EQ(gps.imageSendData(data), 0);
    ASSERT_EQ(gps.imageVerify(data), 0);
    // Slot 1 carried the data piece; two commands later it carries the program command.
    scripted.watched = commands(FPC_CMD_IMAGE_DATA).at(0).ramAddress;
    QList<int> progress;
    QObject::connect(&gps, &FlashProgram::programProgress, [&](int p) { progress << p; });

    ASSERT_EQ(gps.imageProgram(), 0);

    EXPECT_EQ(progress, (QList<int>{0, 5, 40, 95, 100}));
    EXPECT_EQ(commands(FPC_CMD_IMAGE_PROGRAM).at(0).slot, 1);
}

// The same ram-run, programming and on-target verify through a debug-host server:
// every write acknowledged, 64 KiB chunks split to fit the frames.
TEST_F(FlashProgramTest, ARunThroughADebugHostServerProgramsAndVerifies)
{
    vsim::ModuleOptions options;
    options.tcpPort = 0;
    startProgrammer(options);
    EXPECT_EQ(connection->connectionMode(), unsigned(CONNECTION_TCPHOST | CONNECTION_DEBUGHOST));
    const auto data = RandomBytes(0x30000, 21);
    const auto image = MakeImage(FLASH + 0x10000, data);
    ASSERT_EQ(programmer->run(image.get(), false, true, false), 0);
    EXPECT_EQ(Slice(flash(), 0x10000, data.size()), data);
    EXPECT_EQ(commands(FPC_CMD_ERASE_PROGRAM).size(), 3u);
}

// ---------------------------------------------------------------------------
// Skipping the chunks the flash holds already

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr unsigned int SKIP_BASE = 0x10000;
constexpr unsigned int CHUNK = 0x10000;

// Changes the three bytes at `at` so that the FCS of `data` becomes `target`.
// The sequence is linear in the data: the 24 bits there are the solution of a
// 24 x 24 system over GF(2), found by elimination.
bool ForceFcs(Bytes& data, std::size_t at, unsigned int target)
{
    const auto fcs = [&] { return FCSCalculate(data.data(), static_cast<int>(data.size())); };
    const unsigned int base = fcs();
    std::array<unsigned int, 24> basis{}, made{};
    for (unsigned int bit = 0; bit < 24; ++bit) {
        data[at + bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        unsigned int v = fcs() ^ base, m = 1u << bit;
        data[at + bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        for (int b = 23; b >= 0 && v; --b) {
            if (!((v >> b) & 1))
                continue;
            if (!basis[b]) {
                basis[b] = v;
                made[b] = m;
                break;
            }
            v ^= basis[b];
            m ^= made[b];
        }
    }
    unsigned int want = base ^ target, flips = 0;
    for (int b = 23; b >= 0; --b)
        if (((want >> b) & 1) && basis[b]) {
            want ^= basis[b];
            flips ^= made[b];
        }
    for (unsigned int bit = 0; bit < 24; ++bit)
        if ((flips >> bit) & 1)
            data[at + bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    return want == 0;
}

// Four chunks: data, data, erased (as the download build fills the flash
// around the firmware), data.
Bytes SkipImage()
{
    Bytes image = RandomBytes(4 * CHUNK, 21);
    std::fill_n(image.begin() + 2 * CHUNK, CHUNK, 0xFF);
    return image;
}

// The third chunk altered in its first 16 KiB and mended 12 KiB later, so that
// the single sequence of its first 32 KiB is the image's.
Bytes CollidingModule(const Bytes& image)
{
    Bytes held = image;
    const std::size_t at = 3 * CHUNK;
    held[at + 0x100] ^= 0x5A;
    Bytes piece(held.begin() + at, held.begin() + at + 0x8000);
    const unsigned int wanted = FCSCalculate(const_cast<std::uint8_t*>(image.data() + at), 0x8000);
    EXPECT_TRUE(ForceFcs(piece, 0x7000, wanted));
    std::copy(piece.begin(), piece.end(), held.begin() + at);
    return held;
}

struct SkipCase {
    const char* name;
    std::function<Bytes(const Bytes& image)> held; // what the module holds where the image goes
    std::vector<unsigned int> written;              // flash offsets of the chunks erased and programmed
};

class FlashProgramSkipTest : public ProgrammerFixture, public ::testing::WithParamInterface<SkipCase> {};

} // namespace

TEST_P(FlashProgramSkipTest, WritesExactlyTheChunksTheFlashDoesNotHold)
{
    const SkipCase& c = GetParam();
    startProgrammer();
    const Bytes image = SkipImage();
    const Bytes held = c.held(image);
    module->setFlash(SKIP_BASE, held);
    programmer->setSkipUnchanged(true);
    const auto lod = MakeImage(FLASH + SKIP_BASE, image);
    QList<int> progress;
    QObject::connect(programmer, &FlashProgram::programProgress, [&](int p) { progress << p; });

    ASSERT_EQ(programmer->run(lod.get(), false, false, false), 0);

    std::vector<unsigned int> written;
    for (const auto& posted : commands(FPC_CMD_ERASE_PROGRAM))
        written.push_back(posted.flashOffset);
    EXPECT_EQ(written, c.written);
    const ProgramCounts counts = programmer->lastProgramCounts();
    EXPECT_EQ(counts.chunks, 4);
    EXPECT_EQ(counts.unchanged, 4 - static_cast<int>(c.written.size()));
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.last(), 100);
    EXPECT_TRUE(Slice(flash(), SKIP_BASE, image.size()) == image);
}

INSTANTIATE_TEST_SUITE_P(
    Modules, FlashProgramSkipTest,
    ::testing::Values(
        SkipCase{"AModuleHoldingTheImageGetsNothingWritten", [](const Bytes& image) { return image; }, {}},
        SkipCase{"OneChangedChunkIsTheOnlyOneWritten",
                 [](const Bytes& image) {
                     Bytes held = image;
                     held[CHUNK + 0x9000] ^= 0x01;
                     return held;
                 },
                 {SKIP_BASE + CHUNK}},
        SkipCase{"AChunkWhoseSingleSequenceCollidesIsWritten", CollidingModule, {SKIP_BASE + 3 * CHUNK}},
        SkipCase{"ABlankModuleGetsEveryChunkButTheErasedOne",
                 [](const Bytes& image) { return Bytes(image.size(), 0xFF); },
                 {SKIP_BASE, SKIP_BASE + CHUNK, SKIP_BASE + 3 * CHUNK}},
        SkipCase{"AnErasedRangeHoldingOldDataIsErased",
                 [](const Bytes& image) {
                     Bytes held = image;
                     std::fill_n(held.begin() + 2 * CHUNK + 0x4000, 0x1000, 0x00);
                     return held;
                 },
                 {SKIP_BASE + 2 * CHUNK}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FlashProgramTest, WithoutSkippingEveryChunkIsWrittenAndNothingIsChecked)
{
    startProgrammer();
    const Bytes image = SkipImage();
    module->setFlash(SKIP_BASE, image);
    const auto lod = MakeImage(FLASH + SKIP_BASE, image);

    ASSERT_EQ(programmer->program(lod.get()), 0);

    EXPECT_EQ(commands(FPC_CMD_ERASE_PROGRAM).size(), 4u);
    EXPECT_TRUE(commands(FPC_CMD_CHECK_FCS).empty());
    EXPECT_EQ(programmer->lastProgramCounts().unchanged, 0);
}
