// The factory data block moved through the flash programmer of a simulated
// module: the bytes it leaves in flash, and what it reads back.

#include <gtest/gtest.h>

#include <memory>

#include "factory/factory_set2.h"
#include "image/flash_info.h"
#include "image/flash_programmer_protocol.h"
#include "link/target_error.h"
#include "sim/chip/flash_layout.h"
#include "station_list.h"
#include "tests/flash/programmer_fixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Names of 3, 12, 0, 11 and 13 bytes; the last is cut to 12 in the block.
const QStringList kStations = {"SMT", "CALIBRATION1", "", "FINAL_TEST1", "ANTENNA_CHECK"};

// Builds FactorySet objects on the simulated module's factory area. It reads the 1024-byte block
// straight out of the simulated flash for byte-by-byte comparisons.
class FactoryBlockSimTest : public ProgrammerFixture {
protected:
    // Only the factory settings base and size are filled; the calibration fields keep FlashInfo's
    // defaults.
    FlashInfo layout() const
    {
        const vsim::FlashLayout l = vsim::FlashLayout::forFlashSize(module->options().flashSize);
        FlashInfo flash;
        flash.factSettingsBase = l.factoryBase;
        flash.factSettingsSize = l.factorySize;
        return flash;
    }
    std::unique_ptr<FactorySet> createBlock() const { return std::unique_ptr<FactorySet>(CreateFactorySet(layout(), connection, chip)); }
    std::uint32_t base() const { return layout().factSettingsBase; }
    Bytes storedBlock() const
    {
        const Bytes all = flash();
        // Always reads 1024 bytes from the factory base, whatever factSettingsSize holds.
        return Bytes(all.begin() + base(), all.begin() + base() + 1024);
    }
    // Writes straight into the simulated flash, so a test can stage a block without going through
    // FactorySet.
    void putBlock(const Bytes& block) { module->setFlash(base(), block); }
    std::size_t writeCommands() const
    {
        // Counts every command that changes flash, so a result of zero means nothing was written
        // by any route.
        return commands(FPC_CMD_FACT_WRITE).size() + commands(FPC_CMD_OVERWRITE).size() +
               commands(FPC_CMD_ERASE).size() + commands(FPC_CMD_ERASE_PROGRAM).size();
    }

    // Built from kStations for every test; InitialisedBlock's name bytes follow this list.
    StationList stations{kStations};
};

void Put(Bytes& block, std::size_t offset, const Bytes& bytes)
{
    std::copy(bytes.begin(), bytes.end(), block.begin() + offset);
}

void PutText(Bytes& block, std::size_t offset, const std::string& text)
{
    std::copy(text.begin(), text.end(), block.begin() + offset);
}

// The block that initFactoryInfo and storeToTarget leave for kStations.
Bytes InitialisedBlock()
{
    // Unused bytes keep the erased value 0xFF; only the 4-byte header at 0 and the station area
    // are set.
    Bytes block(1024, 0xFF);
    Put(block, 0, {0x00, 0x02, 0xC0, 0xFA});
    // Bytes 252 to 435 are zeroed. They hold fifteen 12-byte name slots from 252 to 431 and four
    // flag bytes from 432. Slot k starts at 252 + 12 * k, so the empty third name leaves slot 2
    // (at 276) all zero, and FINAL_TEST1 goes to 288.
    std::fill(block.begin() + 252, block.begin() + 436, 0);
    PutText(block, 252, "SMT");
    PutText(block, 264, "CALIBRATION1");
    PutText(block, 288, "FINAL_TEST1");
    // ANTENNA_CHECK has 13 bytes, so only its first 12 fit in slot 4.
    PutText(block, 300, "ANTENNA_CHEC");
    return block;
}

struct GoldenCase {
    const char* name;
    // apply runs between initFactoryInfo and storeToTarget. expect then edits a copy of
    // InitialisedBlock into the bytes the store must leave.
    void (*apply)(FactorySet&);
    void (*expect)(Bytes&);
};

class FactoryBlockGoldenTest : public FactoryBlockSimTest, public ::testing::WithParamInterface<GoldenCase> {};

TEST_P(FactoryBlockGoldenTest, StoresTheBlockByteForByte)
{
    startProgrammer();
    const std::unique_ptr<FactorySet> block = createBlock();
    ASSERT_NE(block, nullptr);
    block->initFactoryInfo();
    GetParam().apply(*block);
    ASSERT_EQ(block->storeToTarget(programmer), 0);
    Bytes expected = InitialisedBlock();
    GetParam().expect(expected);
    EXPECT_EQ(storedBlock(), expected);
}

// Five bytes of prefix, 57 fill bytes and the Z make 63, one short of the 64-byte field, so a
// terminator still fits.
const std::string kLongestMbsn = "MBSN-" + std::string(57, 'x') + "Z"; // 63 bytes

INSTANTIATE_TEST_SUITE_P(
    Operations, FactoryBlockGoldenTest,
    ::testing::Values(
        GoldenCase{"StationNamesOfElevenTwelveAndThirteenBytes", [](FactorySet&) {},
                   [](Bytes& b) {
                       // The initialised block's names: the 12-byte name without a terminator,
                       // the 11-byte one padded, the 13-byte one cut.
                       PutText(b, 264, "CALIBRATION1");
                       // Eleven characters and a zero; the slot's twelfth byte keeps the zero of
                       // the initialised area.
                       Put(b, 288, {'F', 'I', 'N', 'A', 'L', '_', 'T', 'E', 'S', 'T', '1', 0});
                       PutText(b, 300, "ANTENNA_CHEC");
                   }},
        GoldenCase{"ImeiCompletedFromFourteenDigits",
                   [](FactorySet& f) { ASSERT_EQ(f.setIMEI(2, "49015420323751", true), 0); },
                   [](Bytes& b) { Put(b, 4 + 18, {0x43, 0x09, 0x51, 0x24, 0x30, 0x32, 0x57, 0x81, 0xF0}); }},
        GoldenCase{"ImeiInSlotZeroAndPsn",
                   [](FactorySet& f) {
                       // IMEI slot n starts at 4 + 9 * n and takes 9 bytes. Slot 0 fills bytes 4
                       // to 12, slot 2 in the case above starts at 22, and slot 3 ends at 39, just
                       // before the MBSN.
                       ASSERT_EQ(f.setIMEI(0, "356938035643809", true), 0);
                       ASSERT_EQ(f.setPSN("PSN-42"), 0);
                   },
                   [](Bytes& b) {
                       Put(b, 4, {0x33, 0x65, 0x39, 0x08, 0x53, 0x46, 0x83, 0x90, 0xF0});
                       // The PSN field runs from 104 to 167. Setting it zeroes the whole field,
                       // not just the bytes after the text.
                       std::fill(b.begin() + 104, b.begin() + 168, 0);
                       PutText(b, 104, "PSN-42");
                   }},
        GoldenCase{"MbsnOfSixtyThreeBytes", [](FactorySet& f) { ASSERT_EQ(f.setMBSN(kLongestMbsn), 0); },
                   [](Bytes& b) {
                       PutText(b, 40, kLongestMbsn);
                       // The MBSN field runs from 40 to 103, and a 63-byte value leaves exactly
                       // its last byte for the terminator.
                       b[103] = 0x00;
                   }},
        GoldenCase{"BluetoothAddressInLowerCase", [](FactorySet& f) { ASSERT_EQ(f.setBtAddress("0a1b2c3d4e5f"), 0); },
                   [](Bytes& b) { Put(b, 168, {0x0E, 0x1D, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}); }},
        GoldenCase{"TestedAndPassedFlags",
                   [](FactorySet& f) {
                       // These three flags land in the four bytes from 432, the only bytes of the
                       // station area this case changes.
                       ASSERT_EQ(f.setStationFlag("SMT", true), 0);
                       ASSERT_EQ(f.setStationFlag("FINAL_TEST1", false), 0);
                       ASSERT_EQ(f.setStationFlag("ANTENNA_CHECK", true), 0);
                   },
                   [](Bytes& b) { Put(b, 432, {0x19, 0x00, 0x11, 0x00}); }}),
    [](const ::testing::TestParamInfo<GoldenCase>& info) { return std::string(info.param.name); });

TEST_F(FactoryBlockSimTest, ABlankBlockIsInvalidFactoryData)
{
    startProgrammer();
    const std::unique_ptr<FactorySet> block = createBlock();
    EXPECT_EQ(block->loadFromTarget(programmer), TARGET_ERR_FACTORY_DATA);
    // A failed load still leaves the getters usable: MBSN reads as empty, and the station
    // definition does not match.
    EXPECT_EQ(block->getMBSN(), "");
    EXPECT_FALSE(block->checkStationDefinition());
}

TEST_F(FactoryBlockSimTest, AProvisionedBlockReadsBackAndIsWrittenBackAsRead)
{
    vsim::ModuleOptions options;
    options.factory.valid = true;
    // The last name is given already cut to 12 bytes, as a stored block holds it, and {} keeps
    // slot 2 empty.
    options.factory.stations = {{"SMT", true, true}, {"CALIBRATION1", true, false}, {}, {"FINAL_TEST1"}, {"ANTENNA_CHEC"}};
    options.factory.imei = "490154203237518";
    options.factory.mbsn = "MB-1";
    options.factory.psn = "PSN-1";
    startProgrammer(options);
    // Bytes the library does not interpret, and the customer area.
    Bytes original = storedBlock();
    // Each marked byte gets i * 13 truncated to 8 bits; for example, 800 * 13 = 10400, which is
    // 160 mod 256. These bytes must survive both load and store unchanged.
    for (std::size_t i : {176u, 200u, 251u, 436u, 467u, 468u, 800u, 1011u, 1012u, 1023u})
        original[i] = static_cast<std::uint8_t>(i * 13);
    putBlock(original);

    const std::unique_ptr<FactorySet> block = createBlock();
    ASSERT_EQ(block->loadFromTarget(programmer), 0);
    EXPECT_EQ(block->getIMEI(0), "490154203237518");
    EXPECT_EQ(block->getMBSN(), "MB-1");
    EXPECT_EQ(block->getPSN(), "PSN-1");
    bool tested = false, passed = true;
    ASSERT_EQ(block->checkStation("CALIBRATION1", tested, passed), 0);
    EXPECT_TRUE(tested);
    EXPECT_FALSE(passed);
    EXPECT_TRUE(block->checkStationDefinition());

    ASSERT_EQ(block->setStationFlag("CALIBRATION1", true), 0);
    ASSERT_EQ(block->storeToTarget(programmer), 0);
    Bytes expected = original;
    // Marking CALIBRATION1 as passed may change only bit 0x02 of byte 434. Every other byte, the
    // marked ones included, goes back as loaded.
    expected[434] |= 0x02;
    EXPECT_EQ(storedBlock(), expected);
}

TEST_F(FactoryBlockSimTest, TextFieldsWithoutTerminatorsEndAtTheirFields)
{
    startProgrammer();
    // Every byte apart from the 4-byte header is 'G', so no text field holds a terminator.
    Bytes garbage(1024, 'G');
    Put(garbage, 0, {0x00, 0x02, 0xC0, 0xFA});
    putBlock(garbage);
    const std::unique_ptr<FactorySet> block = createBlock();
    ASSERT_EQ(block->loadFromTarget(programmer), 0);
    EXPECT_EQ(block->getMBSN(), std::string(64, 'G'));
    EXPECT_EQ(block->getPSN(), std::string(64, 'G'));
    EXPECT_EQ(block->getBtAddress(), "");
    std::vector<std::string> names;
    ASSERT_TRUE(block->getStationNames(names));
    // All fifteen slots come back, each cut at 12 bytes.
    EXPECT_EQ(names, std::vector<std::string>(15, std::string(12, 'G')));
    EXPECT_EQ(block->getIMEI(3), "474747474747474") << "'G' is 0x47: both nibbles read back as digits";
}

TEST_F(FactoryBlockSimTest, TheStationDefinitionFollowsTheStationFile)
{
    startProgrammer();
    const std::unique_ptr<FactorySet> block = createBlock();
    block->initFactoryInfo();
    EXPECT_FALSE(block->checkStationDefinition()) << "no magic before the block is stored";
    ASSERT_EQ(block->storeToTarget(programmer), 0);
    // checkStationDefinition compares the names stored in the block with the current StationList,
    // so its answer follows each replaced list without a reload.
    StationList::set({"SMT", "CALIBRATION1", "", "FINAL_TEST1", "ANTENNA_CHECK"});
    EXPECT_TRUE(block->checkStationDefinition()) << "a 13-byte name matches its first 12 bytes";

    StationList::set({"SMT", "CALIBRATION2", "", "FINAL_TEST1", "ANTENNA_CHECK"});
    EXPECT_FALSE(block->checkStationDefinition()) << "a renamed station";
    StationList::set({"SMT", "CALIBRATION1", "RF_TEST", "FINAL_TEST1", "ANTENNA_CHECK"});
    EXPECT_FALSE(block->checkStationDefinition()) << "a station added in an empty position";
    StationList::set({"SMT", "CALIBRATION1", "", "FINAL_TEST1"});
    EXPECT_FALSE(block->checkStationDefinition()) << "a station removed from the end of the list";
}

TEST_F(FactoryBlockSimTest, OnlyStoringWritesTheFlash)
{
    vsim::ModuleOptions options;
    options.factory.valid = true;
    startProgrammer(options);
    const Bytes before = flash();
    const std::unique_ptr<FactorySet> block = createBlock();
    ASSERT_EQ(block->loadFromTarget(programmer), 0);
    // Every edit from here on changes only the in-memory block; flash and the command log stay
    // untouched until storeToTarget.
    block->initFactoryInfo();
    block->resetFactoryInfo();
    EXPECT_TRUE(block->resetCustomInfo());
    ASSERT_EQ(block->setIMEI(1, "490154203237518", true), 0);
    ASSERT_EQ(block->setMBSN("MB"), 0);
    ASSERT_EQ(block->setPSN("PSN"), 0);
    ASSERT_EQ(block->setBtAddress("001122334455"), 0);
    ASSERT_EQ(block->setStationFlag("SMT", true), 0);
    ASSERT_EQ(block->clearStationFlag("SMT"), 0);
    EXPECT_EQ(flash(), before);
    EXPECT_EQ(writeCommands(), 0u);

    // Storing sends the whole block as a single FACT_WRITE, with no erase or overwrite alongside
    // it.
    ASSERT_EQ(block->storeToTarget(programmer), 0);
    EXPECT_EQ(commands(FPC_CMD_FACT_WRITE).size(), 1u);
    EXPECT_EQ(writeCommands(), 1u);
}

TEST_F(FactoryBlockSimTest, WithoutAFactoryAreaNothingIsSent)
{
    startProgrammer();
    FlashInfo noArea = layout();
    // An UNKNOWN size marks the factory area as absent.
    noArea.factSettingsSize = FlashInfo::UNKNOWN;
    const std::unique_ptr<FactorySet> block(CreateFactorySet(noArea, connection, chip));
    // Both calls, and a load with a null programmer, must fail before sending anything, so the log
    // length stays the same.
    const std::size_t before = module->programmerLog().size();
    EXPECT_EQ(block->loadFromTarget(programmer), TARGET_ERR_PARAM);
    EXPECT_EQ(block->storeToTarget(programmer), TARGET_ERR_PARAM);
    EXPECT_EQ(createBlock()->loadFromTarget(nullptr), TARGET_ERR_PARAM);
    EXPECT_EQ(module->programmerLog().size(), before);
}

} // namespace
