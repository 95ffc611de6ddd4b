/*
 * Fills a FlashInfo with the flash and RAM sizes and the calibration, factory settings and user
 * data areas. The values come either from a .lod header's key/value fields or from a live target.
 * loadFromTarget reads the memd version record through ChipInfo's map table and takes the flash
 * model from its text. It then picks a loader by layout version: version 0 probes flash for
 * repeated boot headers and uses the family table, while versions 1 and 2 read a 40-byte access
 * record. A target load that fails partway may leave some fields already set.
 */
#include "image/flash_info.h"

#include <QStringList>

#include "image/chip_family.h"
#include "image/chip_info.h"
#include "image/lod_header.h"
#include "image/number_text.h"
#include "link/memory_access.h"
#include "link/target_connection.h"
#include "link/target_error.h"

namespace {

constexpr unsigned int VersionRecordBytes = 16;
constexpr unsigned int VersionTextBytes = 64;
constexpr unsigned int AccessRecordBytes = 40;
constexpr unsigned int FlashDescriptorBytes = 24;
constexpr unsigned int CalibRfOffset = 0x2000;

// A value that ParseCUnsigned does not accept yields 0.
unsigned int headerNumber(const QString& value)
{
    unsigned int number = 0;
    const QByteArray text = value.toLatin1();
    if (!image_text::ParseCUnsigned(std::string_view(text.constData(), std::size_t(text.size())), number))
        return 0;
    return number;
}

// "MEMD for <model> Branch:..." names the flash model.
std::string modelFromVersionText(const unsigned char* bytes, unsigned int size)
{
    // Splits on single spaces and keeps empty parts, so a doubled space shifts the fields and no
    // model is found. All 64 bytes are kept, NULs included. For example, "MEMD for abc Branch:x"
    // followed by NULs still gives "abc", because parts[3] starts with "Branch:".
    const QStringList parts = QString::fromLatin1(reinterpret_cast<const char*>(bytes), qsizetype(size))
                                  .split(QLatin1Char(' '), Qt::KeepEmptyParts);
    if (parts.size() >= 4 && parts[0] == QLatin1String("MEMD") && parts[1] == QLatin1String("for") &&
        parts[3].startsWith(QLatin1String("Branch:")))
        return parts[2].toStdString();
    return std::string();
}

int readBlock(TargetConnection* connection, unsigned int address, unsigned char* out, unsigned int size)
{
    return connection->readBlock(address, out, size, DEFAULT_TIMEOUT);
}

int readBootHeader(TargetConnection* connection, unsigned int flashOffset, bool& isBootHeader)
{
    unsigned char bytes[16];
    // Reads 16 bytes at the flash offset and checks them as four little-endian words: the boot
    // magic, then three zeros.
    if (int rc = readBlock(connection, ChipInfo::flashPhysicalAddress(flashOffset), bytes, sizeof bytes))
        return rc;
    const unsigned int words[4] = {LoadLe32(bytes), LoadLe32(bytes + 4), LoadLe32(bytes + 8), LoadLe32(bytes + 12)};
    isBootHeader = ChipInfo::isBootMagicHeader(words);
    return 0;
}

} // namespace

FlashInfo::FlashInfo()
{
    clear();
}

void FlashInfo::clear()
{
    flashSize = UNKNOWN;
    ramPhySize = UNKNOWN;
    userDataBase = UNKNOWN;
    userDataSize = UNKNOWN;
    calibBase = UNKNOWN;
    calibSize = UNKNOWN;
    calibRfBase = UNKNOWN;
    factSettingsBase = UNKNOWN;
    factSettingsSize = UNKNOWN;
    model.clear();
}

// Each of the seven keys must be there; a repeated key overwrites the earlier
// value but never stands in for a missing one.
int FlashInfo::loadFromLodHeader(const LodHeader& header)
{
    // Clearing first means a rejected header leaves every field UNKNOWN and the model empty.
    clear();
    struct NumberKey {
        const char* key;
        unsigned int FlashInfo::*field;
    };
    static constexpr NumberKey numberKeys[] = {
        {"FLASH_SIZE", &FlashInfo::flashSize},
        {"RAM_PHY_SIZE", &FlashInfo::ramPhySize},
        {"CALIB_BASE", &FlashInfo::calibBase},
        {"FACT_SETTINGS_BASE", &FlashInfo::factSettingsBase},
        {"USER_DATA_BASE", &FlashInfo::userDataBase},
        {"USER_DATA_SIZE", &FlashInfo::userDataSize},
    };
    // Bits 0 to 5 follow the order of numberKeys and bit 6 is FLSH_MODEL, so allKeys is 0x7F.
    constexpr unsigned int allKeys = (1u << 7) - 1;
    unsigned int seen = 0;
    for (const LodHeader::Field& field : header.getFields()) {
        if (field.first == QLatin1String("FLSH_MODEL")) {
            model = field.second.toStdString();
            seen |= 1u << 6;
            continue;
        }
        // A value that fails to parse still marks its key as seen and stores 0.
        for (std::size_t i = 0; i < std::size(numberKeys); ++i) {
            if (field.first == QLatin1String(numberKeys[i].key)) {
                this->*numberKeys[i].field = headerNumber(field.second);
                seen |= 1u << i;
            }
        }
    }
    // Areas out of order would make the derived sizes wrap into nonsense.
    if (seen != allKeys || factSettingsBase > flashSize || calibBase > factSettingsBase) {
        // A rejected header still returns 0, so callers tell failure by the fields being UNKNOWN.
        clear();
        return 0;
    }
    // Example: FLASH_SIZE 0x400000, FACT_SETTINGS_BASE 0x3FE000 and CALIB_BASE 0x3FA000 give a
    // factory area of 0x2000 and a calibration area of 0x4000, whose RF part starts at 0x3FC000. A
    // calibration area of exactly 0x2000 would put the RF part at its base.
    factSettingsSize = flashSize - factSettingsBase;
    calibSize = factSettingsBase - calibBase;
    calibRfBase = calibSize != CalibRfOffset ? calibBase + CalibRfOffset : calibBase;
    return 0;
}

int FlashInfo::loadFromTarget(TargetConnection* connection, ChipInfo* chip)
{
    // Clearing first drops any model left from an earlier load before the new text is read.
    clear();
    if (!connection || !chip)
        return TARGET_ERR_NO_DEVICE;
    unsigned int versionRecord = 0;
    if (int rc = chip->getMapMemdVersionAddress(versionRecord))
        return rc;
    unsigned char record[VersionRecordBytes];
    if (int rc = readBlock(connection, versionRecord, record, sizeof record))
        return rc;
    // The record's second word is the layout version and its fourth word is the address of the
    // version text. A zero text address leaves the model empty.
    const unsigned int layoutVersion = LoadLe32(record + 4);
    const unsigned int textAddress = LoadLe32(record + 12);
    if (textAddress != 0) {
        unsigned char text[VersionTextBytes];
        if (int rc = readBlock(connection, textAddress, text, sizeof text))
            return rc;
        model = modelFromVersionText(text, sizeof text);
    }
    // Any other layout version is refused with TARGET_ERR_NOT_SUPPORT, though the model just read
    // is kept.
    switch (layoutVersion) {
    case 0:
        return loadFromTargetV0(connection, chip);
    case 1:
        return loadFromTargetV1(connection, chip);
    case 2:
        return loadFromTargetV2(connection, chip);
    default:
        return TARGET_ERR_NOT_SUPPORT;
    }
}

// Old software publishes no layout: the flash size shows where the flash
// repeats its boot header, and the areas sit at fixed places below its end.
int FlashInfo::loadFromTargetV0(TargetConnection* connection, ChipInfo* chip)
{
    // The flash must start with a boot header; otherwise no layout is guessed.
    bool bootHeader = false;
    if (int rc = readBootHeader(connection, 0, bootHeader))
        return rc;
    if (!bootHeader)
        return TARGET_ERR_NOT_SUPPORT;
    unsigned int size = 0;
    // The size is the first power of two from 1 MiB to 16 MiB at which the boot header shows
    // again. For example, a 4 MiB flash answers at 0x400000 after 0x100000 and 0x200000 fail. No
    // repeat up to 16 MiB means not supported.
    for (unsigned int probe : {0x100000u, 0x200000u, 0x400000u, 0x800000u, 0x1000000u}) {
        if (int rc = readBootHeader(connection, probe, bootHeader))
            return rc;
        if (bootHeader) {
            size = probe;
            break;
        }
    }
    if (size == 0)
        return TARGET_ERR_NOT_SUPPORT;
    // The id comes through ChipInfo's cache. Families without a CalibrationPlace, such as both
    // 8955 rows, give up here.
    unsigned int id = 0;
    if (int rc = chip->getChipId(id))
        return rc;
    const ChipFamily* family = FindChipFamily(id);
    if (!family || !family->calibration)
        return TARGET_ERR_NOT_SUPPORT;
    calibBase = size - family->calibration->fromEnd;
    calibSize = family->calibration->size;
    calibRfBase = calibBase + family->calibration->rfOffset;
    flashSize = size;
    // The factory settings always take the last 0x2000 bytes. RAM size and user data stay UNKNOWN
    // for this layout.
    factSettingsBase = size - 0x2000;
    factSettingsSize = 0x2000;
    return 0;
}

namespace {

int readAccessRecord(TargetConnection* connection, ChipInfo* chip, unsigned char (&record)[AccessRecordBytes])
{
    unsigned int address = 0;
    if (int rc = chip->getMapMemdAccessAddress(address))
        return rc;
    return readBlock(connection, address, record, sizeof record);
}

// The six fields that layout versions 1 and 2 share.
void takeAccessRecordAreas(FlashInfo& info, const unsigned char* record)
{
    info.ramPhySize = LoadLe32(record + 0);
    info.calibBase = LoadLe32(record + 4);
    info.calibSize = LoadLe32(record + 8);
    info.calibRfBase = LoadLe32(record + 12);
    info.factSettingsBase = LoadLe32(record + 16);
    info.factSettingsSize = LoadLe32(record + 20);
}

} // namespace

int FlashInfo::loadFromTargetV1(TargetConnection* connection, ChipInfo* chip)
{
    unsigned char record[AccessRecordBytes];
    if (int rc = readAccessRecord(connection, chip, record))
        return rc;
    takeAccessRecordAreas(*this, record);
    unsigned char descriptor[FlashDescriptorBytes];
    // Word 6 of the access record (bytes 24 to 27) points to a 24-byte flash descriptor.
    if (int rc = readBlock(connection, LoadLe32(record + 24), descriptor, sizeof descriptor))
        return rc;
    // A first byte above 16 or a zero second word makes the call return TARGET_ERR_NULL_POINTER.
    // The six areas already copied stay set.
    if (descriptor[0] > 16 || LoadLe32(descriptor + 4) == 0)
        return TARGET_ERR_NULL_POINTER;
    flashSize = LoadLe32(descriptor + 8);
    userDataBase = LoadLe32(descriptor + 12);
    userDataSize = LoadLe32(descriptor + 16);
    return 0;
}

int FlashInfo::loadFromTargetV2(TargetConnection* connection, ChipInfo* chip)
{
    unsigned char record[AccessRecordBytes];
    if (int rc = readAccessRecord(connection, chip, record))
        return rc;
    takeAccessRecordAreas(*this, record);
    // Version 2 keeps the flash size and user data in the access record itself, in words 7 to 9.
    // Word 6, the descriptor pointer in version 1, is not read here.
    flashSize = LoadLe32(record + 28);
    userDataBase = LoadLe32(record + 32);
    userDataSize = LoadLe32(record + 36);
    return 0;
}
