/*
 * Builds the bytes a fresh module's flash holds and checks the values that go into them.
 * CheckProvision rejects what the flash areas cannot hold; WriteFactoryFreshFlash then erases the
 * whole image to 0xFF, writes the boot magic header, and places the RF calibration image and the
 * factory block built by the helpers at the layout's offsets. The helpers leave bytes they do not
 * set at 0xFF, the erased state, and put fields at the offsets calib_area and factory_block name.
 */
#include "sim/chip/provisioning.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "factory/calib_area.h"
#include "factory/factory_block.h"
#include "link/fcs.h"
#include "link/memory_access.h"
#include "sim/chip/chip_registers.h"
#include "sim/flash/nor_flash.h"

namespace vsim {

namespace {
// Returns false so a check can return it directly; the message is stored only when `error` is
// non-null.
bool fail(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
    return false;
}

bool AllDigits(const std::string& text)
{
    // Empty text counts as all digits; CheckProvision reaches this only for an IMEI already 15
    // characters long.
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::uint8_t> RfCalibration(const CalibrationProvision& c)
{
    using namespace calib_area;
    // RF_END bytes; whatever lies past the covered part stays 0xFF.
    std::vector<std::uint8_t> rf(RF_END, 0xFF);
    for (std::uint32_t i = 0; i < RF_COVERED_SIZE; ++i)
        rf[i] = static_cast<std::uint8_t>((i * 37 + 11) ^ (i >> 8));
    // The version, flag and preserved word overwrite the pattern before the FCS is taken, so the
    // FCS covers them.
    StoreLe32(&rf[0], versionWord(c.layoutVersion));
    StoreLe32(&rf[RF_FLAG], c.flag);
    StoreLe32(&rf[RF_PRESERVED], 0x00C0FFEE);
    unsigned int fcs = FCSCalculate(rf.data(), int(RF_COVERED_SIZE));
    if (c.damaged)
        fcs ^= 0x000001;
    // Three bytes, most significant first, then a zero byte: an FCS of 0x123456 is stored as 12 34
    // 56 00.
    rf[RF_FCS + 0] = static_cast<std::uint8_t>(fcs >> 16);
    rf[RF_FCS + 1] = static_cast<std::uint8_t>(fcs >> 8);
    rf[RF_FCS + 2] = static_cast<std::uint8_t>(fcs);
    rf[RF_FCS + 3] = 0x00;
    return rf;
}

void PutText(std::vector<std::uint8_t>& block, std::uint32_t offset, const std::string& text, std::size_t size)
{
    // Zeroes the whole field, then copies at most `size` bytes; a text of exactly `size` bytes
    // leaves no zero byte, which is why CheckProvision keeps serials shorter than their field.
    std::fill_n(block.begin() + offset, size, 0);
    std::copy_n(text.begin(), std::min(text.size(), size), block.begin() + offset);
}

// Digit 1 in the high nibble of byte 0 beside the identity type 3, then two
// digits per byte, the lower-numbered digit in the low nibble.
void PutImei(std::vector<std::uint8_t>& block, const std::string& imei)
{
    // A shorter IMEI leaves its slot at 0xFF.
    if (imei.size() < factory_block::IMEI_DIGITS)
        return;
    using namespace factory_block;
    const auto digit = [&imei](std::size_t k) { return std::uint8_t(imei[k - 1] - '0'); };
    std::uint8_t* slot = &block[IMEI];
    slot[0] = std::uint8_t(digit(1) << 4 | 0x3);
    for (std::size_t i = 1; i <= 7; ++i)
        slot[i] = std::uint8_t(digit(2 * i + 1) << 4 | digit(2 * i));
    slot[8] = 0xF0;
}

std::vector<std::uint8_t> FactoryBlock(const FactoryProvision& f)
{
    using namespace factory_block;
    std::vector<std::uint8_t> block(SIZE, 0xFF);
    StoreLe32(&block[MAGIC], MAGIC_VALUE);
    PutImei(block, f.imei);
    PutText(block, MBSN, f.mbsn, SERIAL_SIZE);
    PutText(block, PSN, f.psn, SERIAL_SIZE);
    // Names are zero-filled, so unused station names read empty rather than 0xFF.
    std::fill_n(block.begin() + STATION_NAMES, STATION_COUNT * STATION_NAME_SIZE, 0);
    unsigned int tested = 0;
    unsigned int passed = 0;
    // CheckProvision refuses more stations and longer names; the limits keep the block whole anyway.
    const std::size_t count = std::min<std::size_t>(f.stations.size(), STATION_COUNT);
    for (std::size_t i = 0; i < count; ++i) {
        const FactoryStation& s = f.stations[i];
        std::copy_n(s.name.begin(), std::min<std::size_t>(s.name.size(), STATION_NAME_SIZE),
                    block.begin() + STATION_NAMES + i * STATION_NAME_SIZE);
        // Bit i stands for station i; at most 15 stations fit in the 16 bits stored below.
        tested |= s.tested ? 1u << i : 0;
        passed |= s.passed ? 1u << i : 0;
    }
    // Each mask is stored as two bytes, low byte first.
    block[STATION_TESTED] = std::uint8_t(tested);
    block[STATION_TESTED + 1] = std::uint8_t(tested >> 8);
    block[STATION_PASSED] = std::uint8_t(passed);
    block[STATION_PASSED + 1] = std::uint8_t(passed >> 8);
    return block;
}
} // namespace

bool CheckProvision(const CalibrationProvision& calibration, const FactoryProvision& factory, std::string* error)
{
    const std::uint32_t v = calibration.layoutVersion;
    if (v != 0 && v != 0x0206 && v != 0x0207 && v != 0x0208)
        return fail(error, "calibration version must be 2.6, 2.7, 2.8 or none");
    // Damage is expressed through the FCS of the RF image, and WriteFactoryFreshFlash writes no RF
    // image without a version.
    if (v == 0 && calibration.damaged)
        return fail(error, "a damaged calibration needs a calibration version");
    if (factory.stations.size() > std::size_t(factory_block::STATION_COUNT))
        return fail(error, "the factory block holds at most 15 stations");
    for (const FactoryStation& s : factory.stations)
        if (s.name.size() > factory_block::STATION_NAME_SIZE)
            return fail(error, "station name '" + s.name + "' is longer than 12 bytes");
    if (!factory.imei.empty() && (factory.imei.size() != factory_block::IMEI_DIGITS || !AllDigits(factory.imei)))
        return fail(error, "an IMEI is 15 digits");
    // A serial must leave room for at least one zero byte in its field.
    if (factory.mbsn.size() >= factory_block::SERIAL_SIZE || factory.psn.size() >= factory_block::SERIAL_SIZE)
        return fail(error, "serial numbers are at most 63 bytes");
    const bool identities = !factory.imei.empty() || !factory.mbsn.empty() || !factory.psn.empty();
    // Without a valid block WriteFactoryFreshFlash writes no factory block, so these values would
    // be lost.
    if (!factory.valid && (identities || !factory.stations.empty()))
        return fail(error, "a blank factory block holds no stations, IMEI or serial numbers");
    return true;
}

void WriteFactoryFreshFlash(NorFlash& flash, const FlashLayout& layout, const CalibrationProvision& calibration,
                            const FactoryProvision& factory)
{
    // The full erase comes first, so every area not written afterwards reads as erased.
    flash.setRaw(0, std::vector<std::uint8_t>(flash.size(), 0xFF));
    // Sixteen bytes: the boot magic in the first word, zeros after it.
    std::vector<std::uint8_t> header(16, 0);
    StoreLe32(header.data(), BOOT_MAGIC);
    flash.setRaw(0, header);
    if (calibration.layoutVersion != 0)
        flash.setRaw(layout.calibRfBase, RfCalibration(calibration));
    if (factory.valid)
        flash.setRaw(layout.factoryBase, FactoryBlock(factory));
}

} // namespace vsim
