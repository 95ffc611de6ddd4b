// The factory data block loaded from arbitrary 1024 bytes, then driven by a
// sequence of getters and setters drawn from the rest of the input. Getters
// stay inside their fields; every setter either refuses and changes nothing,
// or changes only its own field and reads back what it stored.

#include <QStringList>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "factory/factory_block.h"
#include "factory/factory_set2.h"
#include "factory/station_setting.h"
#include "fuzz/quiet_messages.h"
#include "image/flash_info.h"
#include "link/memory_access.h"

using namespace factory_block;

namespace {

// Aborts so that the fuzzer records the input as a failure; unlike assert, it stays active under
// NDEBUG.
void Check(bool ok)
{
    if (!ok)
        std::abort();
}

// Cursor over the bytes left after the block image; byte() returns 0 once they run out, so no read
// passes the end.
struct Input {
    const std::uint8_t* data;
    std::size_t size;

    bool empty() const { return size == 0; }
    unsigned char byte()
    {
        if (size == 0)
            return 0;
        --size;
        return *data++;
    }
    std::string text(std::size_t max)
    {
        // One length byte, reduced modulo max + 1 and clipped to what is left: with max 16, a byte
        // of 40 asks for 40 % 17 = 6 characters, and only 3 come if 3 bytes remain.
        std::size_t n = byte() % (max + 1);
        n = n < size ? n : size;
        std::string s(reinterpret_cast<const char*>(data), n);
        data += n;
        size -= n;
        return s;
    }
};

// Bytes outside [from, from + count) are as they were.
void CheckOnlyChanged(const unsigned char* before, const unsigned char* after, unsigned int from, unsigned int count)
{
    Check(std::memcmp(before, after, from) == 0);
    Check(std::memcmp(before + from + count, after + from + count, SIZE - from - count) == 0);
}

void CheckGetters(FactorySet2& block)
{
    // Probes one index below and one above the slots; those must read empty, and a slot in range
    // reads empty or exactly IMEI_DIGITS long.
    for (int i = -1; i <= IMEI_SLOTS; ++i) {
        const std::string imei = block.getIMEI(i);
        Check(imei.empty() || (i >= 0 && i < IMEI_SLOTS && imei.size() == IMEI_DIGITS));
    }
    Check(block.getMBSN().size() <= SERIAL_SIZE && block.getPSN().size() <= SERIAL_SIZE);
    const std::string bt = block.getBtAddress();
    Check(bt.empty() || bt.size() == 2 * BT_ADDRESS_SIZE);
    std::vector<std::string> names;
    Check(block.getStationNames(names) && names.size() == std::size_t(STATION_COUNT));
    for (const std::string& name : names)
        Check(name.size() <= STATION_NAME_SIZE);
    block.checkStationDefinition();
}

void SetSerial(FactorySet2& block, Input& in, bool mbsn)
{
    const std::string value = in.text(70);
    const unsigned int field = mbsn ? MBSN : PSN;
    std::vector<unsigned char> before(block.bytes(), block.bytes() + SIZE);
    const int r = mbsn ? block.setMBSN(value) : block.setPSN(value);
    if (r != 0) {
        // A refusal is allowed only for values longer than SERIAL_SIZE - 1, and it must leave
        // every byte of the block as it was.
        Check(value.size() > SERIAL_SIZE - 1 && std::memcmp(before.data(), block.bytes(), SIZE) == 0);
        return;
    }
    CheckOnlyChanged(before.data(), block.bytes(), field, SERIAL_SIZE);
    const std::string stored = mbsn ? block.getMBSN() : block.getPSN();
    // The getter reads up to the first NUL, and a value that is empty or starts with 0xFF reads
    // back as an empty string.
    const std::string expected = value.substr(0, value.find('\0'));
    Check(stored == (expected.empty() || (unsigned char)expected[0] == 0xFF ? std::string() : expected));
}

void SetImei(FactorySet2& block, Input& in)
{
    const int index = int(in.byte() % (IMEI_SLOTS + 2)) - 1;
    const bool check = in.byte() & 1;
    const std::string imei = in.text(16);
    std::vector<unsigned char> before(block.bytes(), block.bytes() + SIZE);
    if (block.setIMEI(index, imei, check) != 0) {
        Check(std::memcmp(before.data(), block.bytes(), SIZE) == 0);
        return;
    }
    Check(index >= 0 && index < IMEI_SLOTS);
    CheckOnlyChanged(before.data(), block.bytes(), IMEI + index * IMEI_SLOT_SIZE, IMEI_SLOT_SIZE);
    // A 14-character value is compared with its checksum added. Without checking, the read-back is
    // compared only when the first IMEI_DIGITS characters are all digits.
    const std::string digits = imei.size() == 14 ? FactorySet::AddIMEIChecksum(imei) : imei;
    if (check)
        Check(block.getIMEI(index) == digits);
    else if (digits.find_first_not_of("0123456789") >= IMEI_DIGITS)
        Check(block.getIMEI(index) == digits.substr(0, IMEI_DIGITS));
}

void SetBtAddress(FactorySet2& block, Input& in)
{
    const std::string text = in.text(20);
    std::vector<unsigned char> before(block.bytes(), block.bytes() + SIZE);
    if (block.setBtAddress(text) != 0) {
        Check(std::memcmp(before.data(), block.bytes(), SIZE) == 0);
        return;
    }
    CheckOnlyChanged(before.data(), block.bytes(), BT_MARKER, 2 + BT_ADDRESS_SIZE);
    Check(block.getBtAddress().size() == 2 * BT_ADDRESS_SIZE);
}

void SetStation(FactorySet2& block, Input& in, const QStringList& stations)
{
    const unsigned char op = in.byte();
    // op % 7 picks one of the six names, the empty one included, or for 6 the out-of-range index,
    // whose fallback name is not in the list.
    const QString name = stations.value(op % (stations.size() + 1), QStringLiteral("NOT_A_STATION"));
    std::vector<unsigned char> before(block.bytes(), block.bytes() + SIZE);
    // The high nibble modulo 3 chooses clear (0), set as passed (1) or set as failed (2): op 0x1A
    // gives 1, set passed, on name 26 % 7 = 5, TWELVE_CHARS.
    const int r = (op >> 4) % 3 == 0 ? block.clearStationFlag(name) : block.setStationFlag(name, (op >> 4) % 3 == 1);
    if (r != 0) {
        Check(std::memcmp(before.data(), block.bytes(), SIZE) == 0);
        return;
    }
    CheckOnlyChanged(before.data(), block.bytes(), STATION_TESTED, 4);
    bool tested = false;
    bool passed = false;
    Check(block.checkStation(name, tested, passed) == 0);
    Check(tested == ((op >> 4) % 3 != 0) && passed == ((op >> 4) % 3 == 1));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < SIZE)
        return 0;
    static const QStringList stations = {"SMT", "CALIBRATION1", "", "FINAL_TEST1", "ANTENNA_CHECK", "TWELVE_CHARS"};
    StationSetting* setting = StationSetting::Instance();
    setting->magicNumber = 0xFAC00200u;
    setting->valid = true;
    setting->stationList = stations;

    FlashInfo flash;
    flash.factSettingsBase = 0x3FE000;
    flash.factSettingsSize = 0x2000;
    const std::unique_ptr<FactorySet> created(CreateFactorySet(flash, nullptr, nullptr));
    auto* block = dynamic_cast<FactorySet2*>(created.get());
    Check(block != nullptr);
    const int loaded = block->loadFromBytes(data);
    // Loading must copy all SIZE bytes whether or not it succeeds, and it must succeed exactly
    // when the first little-endian word is MAGIC_VALUE.
    Check((loaded == 0) == (LoadLe32(data) == MAGIC_VALUE) && std::memcmp(block->bytes(), data, SIZE) == 0);
    CheckGetters(*block);

    Input in{data + SIZE, size - SIZE};
    // Each pass consumes at least the selector byte, so the loop ends, and the getters are checked
    // again after every action.
    while (!in.empty()) {
        switch (in.byte() % 7) {
        case 0: SetSerial(*block, in, true); break;
        case 1: SetSerial(*block, in, false); break;
        case 2: SetImei(*block, in); break;
        case 3: SetBtAddress(*block, in); break;
        case 4: SetStation(*block, in, stations); break;
        // After the factory info is reset, checkStationDefinition must hold exactly when the block
        // still starts with MAGIC_VALUE.
        case 5: block->resetFactoryInfo(); Check(block->checkStationDefinition() == (LoadLe32(block->bytes()) == MAGIC_VALUE)); break;
        case 6: block->resetCustomInfo(); break;
        }
        CheckGetters(*block);
    }
    return 0;
}
