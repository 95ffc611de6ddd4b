/*
 * Provides the calibration operations shared by the layout versions, over a target connection and
 * a chip description. The flash-side calls check the calibration layout given in FlashInfo and
 * then act on the area directly. writeCalibration writes the area around the covered RF range,
 * after patching the module's own preserved and check-sequence words into a copy of the image. The
 * live calls depend on openCalibAccess, which finds the firmware's access record through ChipInfo,
 * checks its version family and caches the record's address and structure pointers in
 * accessRecord. getCalibStructure, readCalibWord, writeCalibWord and waitCalibReady refuse until
 * that cache is filled, while getRfPartNames opens it itself.
 */
#include "factory/versioned_calibration.h"

#include <QThread>
#include <algorithm>
#include <cstring>
#include <iterator>

#include "factory/calib_area.h"
#include "image/chip_info.h"
#include "image/flash_info.h"
#include "image/flash_program.h"
#include "link/count_down_timer.h"
#include "link/memory_access.h"
#include "link/target_connection.h"
#include "link/target_error.h"
#include "link/trace.h"

using namespace calib_area;

namespace {
// The low byte is masked off, so openCalibAccess accepts any version word whose upper three bytes
// equal VERSION_FAMILY: 0xCA1B0206 and 0xCA1B02FF pass, 0xCA1B0306 does not.
constexpr unsigned int VERSION_FAMILY_MASK = 0xFFFFFF00u;
constexpr unsigned int VERSION_FAMILY = 0xCA1B0200u;
constexpr unsigned int READY_POLL_MS = 10;
constexpr unsigned int FLASH_WINDOW_SIZE = 0x1000000; // what a flash offset can address

const char* const TRANSCEIVER_NAMES[] = {
    "XCV_Obsolete_0", "XCV_Obsolete_1",  "XCV_Obsolete_2",        "XCV_Obsolete_3", "XCV_Obsolete_4",
    "XCV_VLM_6220",   "XCV_VLM_6220_G2", "XCV_VLM_6220_G2_C1129", "XCV_8808",       "XCV_8809",
};
const char* const POWER_AMPLIFIER_NAMES[] = {
    "PA_Obsolete_0", "PA_Obsolete_1", "PA_Obsolete_2", "PA_Obsolete_3", "PA_Obsolete_4", "PA_Obsolete_5",
    "PA_Obsolete_6", "PA_Obsolete_7", "PA_VLM_6625",   "PA_VLM_6231",   "Dummy_PA",
};
const char* const RF_SWITCH_NAMES[] = {
    "SW_Obsolete_0", "SW_Obsolete_1", "SW_Obsolete_2", "SW_Obsolete_3", "SW_Obsolete_4",
    "SW_Obsolete_5", "SW_Obsolete_6", "SW_Obsolete_7", "SW_Obsolete_8", "SW_Obsolete_9",
    "SW_VLM_6625",   "SW_VLM_6231",   "Dummy_SW",
};

// The subtraction is unsigned, so an id below base wraps to a huge index and fails the bound just
// as one past the table does. In both cases out keeps what it held; id = base + 5 gives names[5].
template <std::size_t N>
void NameFromTable(const char* const (&names)[N], unsigned int id, unsigned int base, std::string& out)
{
    const unsigned int index = id - base;
    if (index < N)
        out = names[index];
}

// Default parameter table of `count` values: falling in steps of 200, the
// longer tables followed by their top values.
std::vector<short> DefaultTable(int count)
{
    // Yields exactly count values only for counts 15 to 18: 15 gives 3300, 3100 … 500; 16 gives
    // 3000, 2800 … 0; 17 appends 3200 to that; 18 appends 3300 and then 3200.
    std::vector<short> values;
    const int top = count == 15 ? 3300 : 3000;
    for (int v = top; v >= (count == 15 ? 500 : 0); v -= 200)
        values.push_back(static_cast<short>(v));
    if (count == 18)
        values.push_back(3300);
    if (count >= 17)
        values.push_back(3200);
    return values;
}

unsigned int FlashAddress(unsigned int offset)
{
    return ChipInfo::flashPhysicalAddress(offset);
}
} // namespace

// version starts as the plain layout number until a read replaces it. tables holds tableValues_
// values twice, working copies first and defaults second: with sizes {15, 16}, tableValues_ is 31,
// and table 1 starts at 15 in the working half and at 46 in the default half.
VersionedCalibration::VersionedCalibration(TargetConnection* connection, ChipInfo* chip, unsigned int layoutVersion,
                                           unsigned int recordBytes, std::initializer_list<int> tableSizes)
    : connection(connection),
      chip(chip),
      version(layoutVersion),
      layoutVersion_(layoutVersion),
      recordBytes_(recordBytes),
      tableSizes_(tableSizes)
{
    for (int size : tableSizes_)
        tableValues_ += size;
    tables = std::make_unique<short[]>(2 * tableValues_);
    short* at = tables.get();
    for (int size : tableSizes_) {
        const std::vector<short> values = DefaultTable(size);
        std::copy(values.begin(), values.end(), at);
        std::copy(values.begin(), values.end(), at + tableValues_);
        at += size;
    }
    // make_unique value-initialises the array, so every slot is 0 and the access counts as not
    // opened until openCalibAccess succeeds.
    accessRecord = std::make_unique<unsigned int[]>(1 + structureCount());
}

unsigned int VersionedCalibration::expectedVersionWord() const
{
    return versionWord(layoutVersion_);
}

// The record is read as 32-bit words, and every word from ACCESS_FIRST_POINTER to its end is a
// structure pointer; structure i is cached in accessRecord[1 + i].
int VersionedCalibration::structureCount() const
{
    return int(recordBytes_ / 4 - ACCESS_FIRST_POINTER);
}

int VersionedCalibration::tableStart(int table) const
{
    int start = 0;
    for (int i = 0; i < table; ++i)
        start += tableSizes_[i];
    return start;
}

int VersionedCalibration::writeCalibration(FlashProgram* fp, const FlashInfo* flash, const unsigned char* image)
{
    if (!fp || !flash || !image || flash->calibBase == FlashInfo::UNKNOWN ||
        flash->calibRfBase == FlashInfo::UNKNOWN || flash->calibSize == FlashInfo::UNKNOWN)
        return TARGET_ERR_PARAM;
    // The RF calibration must lie whole inside the calibration area, and the area
    // inside the flash window, or the buffer below would be read and written
    // beyond its end.
    const unsigned int rfOffset = flash->calibRfBase - flash->calibBase;
    // rfOffset wraps when calibRfBase is below calibBase, hence that test comes first, and
    // calibSize - rfOffset is only evaluated once rfOffset ≤ calibSize. Example: base 0x3F0000, RF
    // base 0x3F8000 and size 0x10000 give rfOffset 0x8000, and those 0x8000 bytes must reach
    // RF_END.
    if (flash->calibRfBase < flash->calibBase || rfOffset > flash->calibSize ||
        flash->calibSize - rfOffset < RF_END || flash->calibSize > FLASH_WINDOW_SIZE)
        return TARGET_ERR_PARAM;
    if (!connection)
        return TARGET_ERR_NO_DEVICE;

    std::vector<unsigned char> buffer(image, image + flash->calibSize);
    // The module's preserved word and check sequence replace what the image holds there.
    for (unsigned int kept : {RF_PRESERVED, RF_FCS})
        if (int r = connection->readBlock(FlashAddress(flash->calibRfBase + kept), &buffer[rfOffset + kept], 4,
                                          DEFAULT_TIMEOUT))
            return r;
    // Writes everything before the RF calibration, then from the end of the covered range to the
    // end of the area, so flash in the covered range keeps its contents. A failed second write
    // leaves the first already done.
    if (int r = fp->overwrite(FlashAddress(flash->calibBase), buffer.data(), rfOffset))
        return r;
    // The covered RF data and flag are never written.
    const unsigned int tail = rfOffset + RF_COVERED_SIZE;
    return fp->overwrite(FlashAddress(flash->calibRfBase + RF_COVERED_SIZE), buffer.data() + tail,
                         flash->calibSize - tail);
}

int VersionedCalibration::checkRfCalibFcs(FlashProgram* fp, const FlashInfo* flash)
{
    if (!fp || !flash || flash->calibRfBase == FlashInfo::UNKNOWN)
        return TARGET_ERR_PARAM;
    if (!connection)
        return TARGET_ERR_NO_DEVICE;
    unsigned int word = 0;
    if (int r = connection->read32(FlashAddress(flash->calibRfBase + RF_FCS), word, DEFAULT_TIMEOUT))
        return r;
    return fp->checkFcs(FlashAddress(flash->calibRfBase), RF_COVERED_SIZE, storedFcs(word));
}

int VersionedCalibration::getRfCalibFlag(const FlashInfo* flash, int& flag)
{
    if (!flash || flash->calibRfBase == FlashInfo::UNKNOWN)
        return TARGET_ERR_PARAM;
    if (!connection)
        return TARGET_ERR_NO_DEVICE;
    unsigned int word = 0;
    if (int r = connection->read32(FlashAddress(flash->calibRfBase + RF_FLAG), word, DEFAULT_TIMEOUT))
        return r;
    flag = static_cast<int>(word);
    return 0;
}

// Reads the bytes in one block and unpacks them as little-endian words; a count that is not a
// multiple of 4 drops the rest, so 10 bytes give 2 words. words changes only after the read
// succeeds.
int VersionedCalibration::readRecord(unsigned int address, unsigned int bytes, std::vector<unsigned int>& words)
{
    std::vector<unsigned char> raw(bytes);
    if (int r = connection->readBlock(address, raw.data(), bytes, DEFAULT_TIMEOUT))
        return r;
    words.resize(bytes / 4);
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = LoadLe32(&raw[i * 4]);
    return 0;
}

// Finds a record of the running firmware through its map table and reads it.
int VersionedCalibration::readFirmwareRecord(int (ChipInfo::*locate)(unsigned int&), const char* traceFormat,
                                             unsigned int bytes, unsigned int& address,
                                             std::vector<unsigned int>& words)
{
    if (!connection || !chip)
        return TARGET_ERR_NO_DEVICE;
    if (int r = (chip->*locate)(address))
        return r;
    VosselTrace(0, traceFormat, address);
    return readRecord(address, bytes, words);
}

int VersionedCalibration::openCalibAccess(bool& incomplete, bool& notInitialised)
{
    incomplete = false;
    notInitialised = false;
    unsigned int address = 0;
    std::vector<unsigned int> words;
    if (int r = readFirmwareRecord(&ChipInfo::getCalibAccessAddress, "Calib access at 0x%x", recordBytes_, address,
                                   words))
        return r;
    // Only the family is compared; the trace shows the exact word this layout expects. On this and
    // every earlier error, accessRecord keeps its previous contents.
    if ((words[0] & VERSION_FAMILY_MASK) != VERSION_FAMILY) {
        VosselTrace(0, "Calib version mismatch 0x%08x, expected 0x%08x", words[0], expectedVersionWord());
        return TARGET_ERR_FAILED;
    }
    accessRecord[0] = address;
    // All pointers are copied even when one is 0; any zero marks the record incomplete, and
    // getCalibStructure refuses that index later.
    for (int i = 0; i < structureCount(); ++i) {
        accessRecord[1 + i] = words[ACCESS_FIRST_POINTER + i];
        if (accessRecord[1 + i] == 0)
            incomplete = true;
    }
    if (!incomplete)
        notInitialised = words[ACCESS_STATE_WORD] != ACCESS_STATE_INITIALISED;
    version = words[0];
    return 0;
}

int VersionedCalibration::getCalibVersion(unsigned int& major, unsigned int& minor)
{
    unsigned int address = 0;
    std::vector<unsigned int> words;
    if (int r = readFirmwareRecord(&ChipInfo::getCalibVersionAddress, "Calib version at 0x%x", VERSION_RECORD_SIZE,
                                   address, words))
        return r;
    // VERSION_RECORD_WORD is a byte offset, hence the division. Bits 8–15 give the major and bits
    // 0–7 the minor, so 0x0206 gives 2 and 6. This replaces the word openCalibAccess stored.
    version = words[VERSION_RECORD_WORD / 4];
    major = version >> 8 & 0xFF;
    minor = version & 0xFF;
    return 0;
}

int VersionedCalibration::getRfPartNames(std::string& transceiver, std::string& pa, std::string& rfSwitch)
{
    // The flags are not consulted; only the three pointers used below must be nonzero.
    bool incomplete = false;
    bool notInitialised = false;
    if (int r = openCalibAccess(incomplete, notInitialised))
        return r;
    unsigned int ids[3] = {};
    for (int part : {TRANSCEIVER, POWER_AMPLIFIER, RF_SWITCH}) {
        const unsigned int structure = accessRecord[1 + part];
        if (structure == 0)
            return TARGET_ERR_FAILED;
        if (int r = connection->read32(structure, ids[part], DEFAULT_TIMEOUT))
            return r;
    }
    // An id outside its table leaves that output string as the caller passed it.
    NameFromTable(TRANSCEIVER_NAMES, ids[TRANSCEIVER], TRANSCEIVER_BASE, transceiver);
    NameFromTable(POWER_AMPLIFIER_NAMES, ids[POWER_AMPLIFIER], POWER_AMPLIFIER_BASE, pa);
    NameFromTable(RF_SWITCH_NAMES, ids[RF_SWITCH], RF_SWITCH_BASE, rfSwitch);
    return 0;
}

int VersionedCalibration::getCalibStructure(int index, unsigned int& address)
{
    if (accessRecord[0] == 0)
        return TARGET_ERR_NULL_POINTER; // openCalibAccess has not succeeded
    if (index < 0 || index >= structureCount())
        return TARGET_ERR_PARAM;
    if (accessRecord[1 + index] == 0)
        return TARGET_ERR_NULL_POINTER;
    address = accessRecord[1 + index];
    return 0;
}

int VersionedCalibration::readCalibWord(int index, unsigned int offset, unsigned int& value)
{
    unsigned int structure = 0;
    if (int r = getCalibStructure(index, structure))
        return r;
    return connection->read32(structure + offset, value, DEFAULT_TIMEOUT);
}

int VersionedCalibration::writeCalibWord(int index, unsigned int offset, unsigned int value)
{
    unsigned int structure = 0;
    if (int r = getCalibStructure(index, structure))
        return r;
    return connection->write32(structure + offset, value, DEFAULT_TIMEOUT);
}

int VersionedCalibration::waitCalibReady(unsigned int timeoutMs)
{
    if (accessRecord[0] == 0)
        return TARGET_ERR_NULL_POINTER;
    const CountDownTimer limit(timeoutMs == DEFAULT_TIMEOUT ? waitTimeoutMs_ : timeoutMs);
    for (;;) {
        unsigned int state = 0;
        // ACCESS_STATE_WORD is a word index, hence the factor 4. The state is read before the
        // deadline is tested, so even a timeout of 0 reads it once, and any read error ends the
        // wait at once.
        if (int r = connection->read32(accessRecord[0] + ACCESS_STATE_WORD * 4, state, DEFAULT_TIMEOUT))
            return r;
        if (state == ACCESS_STATE_INITIALISED)
            return 0;
        if (limit.expired())
            return TARGET_ERR_TIMEOUT;
        QThread::msleep(std::min(READY_POLL_MS, limit.remained()));
    }
}

int VersionedCalibration::getDefaultProfile(int table, std::vector<short>& values)
{
    if (table < 0 || table >= int(tableSizes_.size()))
        return TARGET_ERR_PARAM;
    // The defaults lie tableValues_ past the working copies; with sizes {15, 16}, table 1 is read
    // from indices 46 to 61.
    const short* at = tables.get() + tableValues_ + tableStart(table);
    values.assign(at, at + tableSizes_[table]);
    return 0;
}
