/*
 * Builds in chip memory the records the running firmware leaves for the host: version texts and
 * the memd, mmi and calibration records are laid out one after another by RecordArea just past the
 * map table's space. Each record's kseg0 address goes into a slot of a map table held locally,
 * which is written last at FIRMWARE_DATA_ADDRESS and then made reachable through
 * MAP_TABLE_POINTER. Records that point at other records are placed after them, so every pointer
 * is known when its holder is written. WithdrawFirmwareRecords clears only that pointer, and
 * WriteBootSectorRecord places one record and its pointer the same way.
 */
#include "sim/chip/firmware_records.h"

#include <vector>

#include "factory/calib_area.h"
#include "link/memory_access.h"
#include "sim/chip/chip_memory.h"
#include "sim/chip/chip_registers.h"

namespace vsim {

namespace {
// ORed into a physical address, this gives the pointer form that the records hold.
constexpr std::uint32_t KSEG0 = 0x80000000;
// The table takes the first 0x100 bytes (64 words) at FIRMWARE_DATA_ADDRESS and the records start
// right after it, so the table can be written last without overlapping any of them.
constexpr std::uint32_t MAP_TABLE_SIZE_BYTES = 0x100;
constexpr std::uint32_t MEMD_TEXT_SIZE = 64;  // what the host reads of the memd version text
constexpr std::uint32_t MMI_TEXT_SIZE = 128;  // and of the mmi version text
// Ten words, the same count that memdAccessRecord builds.
constexpr std::uint32_t MEMD_ACCESS_SIZE = 40;
// Each calibration structure gets 64 bytes, zero apart from a part id in the first word of the
// first three.
constexpr std::uint32_t CALIB_STRUCTURE_SIZE = 64;
// Used when the provision names no calibration version.
constexpr std::uint32_t DEFAULT_CALIB_VERSION = 0x0207;

using Words = std::vector<std::uint32_t>;

// Lays records out one after the other, each on a 16-byte boundary.
class RecordArea {
public:
    // The area checks nothing against other writes, so two areas over the same memory would
    // overwrite each other.
    RecordArea(ChipMemory& memory, std::uint32_t physical) : memory_(memory), next_(physical) {}

    // Words are stored little-endian and zero-padded up to `minBytes` when that is larger: one
    // word with minBytes 64 gives 64 bytes, the word in the first four.
    std::uint32_t place(const Words& words, std::uint32_t minBytes = 0)
    {
        std::vector<unsigned char> bytes(std::max<std::size_t>(words.size() * 4, minBytes), 0);
        for (std::size_t i = 0; i < words.size(); ++i)
            StoreLe32(&bytes[i * 4], words[i]);
        return placeBytes(bytes);
    }
    // Always writes exactly `bytes` bytes and keeps at most bytes - 1 of the text, so the last
    // byte stays zero; a 70-character text in a 64-byte slot is cut to 63.
    std::uint32_t placeText(const std::string& text, std::uint32_t bytes)
    {
        std::vector<unsigned char> b(bytes, 0);
        std::copy_n(text.begin(), std::min<std::size_t>(text.size(), bytes - 1), b.begin());
        return placeBytes(b);
    }

private:
    std::uint32_t placeBytes(const std::vector<unsigned char>& bytes)
    {
        const std::uint32_t at = next_;
        memory_.write(at, bytes.data(), bytes.size());
        // Rounds the size up to a multiple of 16: a 40-byte record moves next_ by (40 + 15) & ~15
        // = 48, keeping every record on a 16-byte boundary.
        next_ += (std::uint32_t(bytes.size()) + 15) & ~15u;
        // Callers get the kseg0 form, not the physical address that was written.
        return KSEG0 | at;
    }

    ChipMemory& memory_;
    std::uint32_t next_;
};

// Ten words of RAM size, calibration and factory areas; layout 1 puts the flash descriptor's
// address in word 6, later layouts the flash size and user data area in words 7 to 9.
Words memdAccessRecord(const FirmwareIdentity& fw, std::uint32_t flashDescriptor)
{
    const FlashLayout& l = fw.layout;
    Words w = {l.ramPhysicalSize, l.calibBase, l.calibSize, l.calibRfBase, l.factoryBase, l.factorySize, 0, 0, 0, 0};
    if (fw.layoutVersion == 1) {
        w[6] = flashDescriptor;
    } else {
        w[7] = l.flashSize;
        w[8] = l.userDataBase;
        w[9] = l.userDataSize;
    }
    return w;
}

// The calibration version record and the access record with its structures;
// gives their addresses.
Words calibRecords(RecordArea& area, const CalibrationProvision& c)
{
    using namespace calib_area;
    // A provision with no version still gets a version word, built from 2.7, but its access record
    // below leaves the state word 0.
    const std::uint32_t word = versionWord(c.layoutVersion ? c.layoutVersion : DEFAULT_CALIB_VERSION);
    const std::uint32_t version = area.place({0, word, 0, 0});
    // Twelve structures in layout 2.6, thirteen from 2.7 on; the RF parts come first.
    const int structures = c.layoutVersion == 0x0206 ? 12 : 13;
    const std::uint32_t partIds[] = {c.transceiverId, c.paId, c.switchId};
    // Version word, a zero word, the state word, then one address per structure.
    Words record = {word, 0, c.layoutVersion ? ACCESS_STATE_INITIALISED : 0};
    for (int i = 0; i < structures; ++i)
        record.push_back(area.place(i < 3 ? Words{partIds[i]} : Words{}, CALIB_STRUCTURE_SIZE));
    const std::uint32_t access = area.place(record);
    // Version record first, access record second, as PublishFirmwareRecords reads them.
    return {version, access};
}
} // namespace

void PublishFirmwareRecords(ChipMemory& memory, const FirmwareIdentity& fw)
{
    RecordArea area(memory, FIRMWARE_DATA_ADDRESS + MAP_TABLE_SIZE_BYTES);
    Words map(MAP_TABLE_SIZE_BYTES / 4, 0);
    // Slots are byte offsets into the table: offset 0x40 is word 16.
    const auto slot = [&](std::uint32_t offset) -> std::uint32_t& { return map[offset / 4]; };

    const std::uint32_t memdText =
        area.placeText("MEMD for " + fw.flashModel + " Branch:sim Layout:" + std::to_string(fw.layoutVersion),
                       MEMD_TEXT_SIZE);
    slot(MAP_MEMD_VERSION_SLOT) = area.place({0x4D454D44 /* "DMEM" */, std::uint32_t(fw.layoutVersion), 0, memdText});
    // Layout 0 publishes no memd access record, so its slot stays 0.
    if (fw.layoutVersion >= 1) {
        // The flash descriptor of layout version 1: a bank count, the sector size, then
        // flash size and user data area.
        const FlashLayout& l = fw.layout;
        // Placed for every layout from 1, though only the layout-1 access record keeps its
        // address.
        const std::uint32_t descriptor = area.place({1, 0x1000, l.flashSize, l.userDataBase, l.userDataSize, 0});
        slot(MAP_MEMD_ACCESS_SLOT) = area.place(memdAccessRecord(fw, descriptor), MEMD_ACCESS_SIZE);
    }

    const std::uint32_t mmiText = area.placeText(fw.version, MMI_TEXT_SIZE);
    slot(MAP_MMI_VERSION_SLOT) = area.place({0x494D4D00, 1, 0, mmiText});

    const Words calib = calibRecords(area, fw.calibration);
    slot(MAP_CALIB_VERSION_SLOT) = calib[0];
    slot(MAP_CALIB_ACCESS_SLOT) = calib[1];

    // A second area at the table's own start; the 64 words fill exactly the 0x100 bytes before the
    // records.
    RecordArea table(memory, FIRMWARE_DATA_ADDRESS);
    const std::uint32_t tableAddress = table.place(map);
    // Written only after every record and the table are in place.
    memory.write32(MAP_TABLE_POINTER, tableAddress);
}

void WithdrawFirmwareRecords(ChipMemory& memory)
{
    // The records stay in memory; only the pointer to the table is zeroed.
    memory.write32(MAP_TABLE_POINTER, 0);
}

void WriteBootSectorRecord(ChipMemory& memory)
{
    // Words 2 and 3: the external bus chip-select timing and mode the boot ROM found.
    RecordArea area(memory, BOOT_SECTOR_RECORD_ADDRESS);
    const std::uint32_t record = area.place({0, BOOT_SECTOR_MAGIC, 0x00000A31, 0x00010003, 0, 0, 0});
    memory.write32(BOOT_SECTOR_POINTER_ADDRESS, record);
}

} // namespace vsim
