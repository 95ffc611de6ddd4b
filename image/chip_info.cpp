/*
 * Implements ChipInfo, the chip-side view of one TargetConnection. Static helpers classify chip
 * ids through the family table, build ram-run paths and give map addresses. Member calls read
 * registers and the map table over the connection, and run monitor sequences chosen by the
 * connection's mode bits. The chip id and a target-read flash layout are cached per object until
 * clearCache(). SetSupportedChipIdTypes changes one process-wide atomic mask that
 * IsChipIdSupported reads from any thread.
 */
#include "image/chip_info.h"

#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstring>

#include "image/chip_family.h"
#include "image/monitor_sequence.h"
#include "link/count_down_timer.h"
#include "link/memory_access.h"
#include "link/target_connection.h"
#include "link/target_error.h"
#include "link/trace.h"

namespace {

// Starts as 3, so both support bits are set and every family in the table is admitted until
// SetSupportedChipIdTypes narrows it.
std::atomic<unsigned int> supportedChipIdTypes{3};

// These are bits of connectionMode(), and a connection may set both. When it does, every caller in
// this file tests host mode first and takes that branch.
constexpr unsigned int ModeHost = 0x01;
constexpr unsigned int ModeUsb = 0x02;

// These are byte offsets of record pointers inside the map table. readMapSlot adds them to the
// table address read from mapTablePtrAddress().
constexpr unsigned int MapMemdVersionSlot = 0x40;
constexpr unsigned int MapMemdAccessSlot = 0x44;
constexpr unsigned int MapMmiVersionSlot = 0xB0;
constexpr unsigned int MapMmiAccessSlot = 0xB4;
constexpr unsigned int MapBtdVersionSlot = 0xC8;
constexpr unsigned int MapBtdAccessSlot = 0xCC;

constexpr unsigned int EventExecutionTaken = 0xFF000004;
constexpr unsigned int BootMagic = 0xD9EF0045;
constexpr unsigned int VersionTextBytes = 128;
constexpr unsigned int ChipRestartSettleMs = 500;
constexpr int MmiMapNotReady = -981;
// This is the least time in milliseconds between two reads of a poll whose reads keep failing.
constexpr unsigned long FailedReadPauseMs = 10;

// True only for a kseg0 or kseg1 address whose physical part lies in [begin, end); a bare physical
// address fails. Example: 0x81C00010 is kseg0 with physical part 0x01C00010, which lies inside the
// SRAM range.
bool inPhysicalRange(unsigned int address, unsigned int begin, unsigned int end)
{
    if (!ChipInfo::isKseg0(address) && !ChipInfo::isKseg1(address))
        return false;
    const unsigned int physical = ChipInfo::physicalAddress(address);
    return physical >= begin && physical < end;
}

// The flash model becomes part of a path; only a plain file-name piece is safe.
bool isSafeModelName(const std::string& model)
{
    // Rejects an empty name and any name containing "..", then any name with a control byte, DEL,
    // slash, backslash or colon.
    if (model.empty() || model.find("..") != std::string::npos)
        return false;
    return std::none_of(model.begin(), model.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F || c == '/' || c == '\\' || c == ':';
    });
}

// Host mode wins when both mode bits are set. A USB-only link picks usbRamrun, which is null for a
// family without USB mode. A mode with neither bit gives null.
const char* ramrunPattern(unsigned int mode, unsigned int id)
{
    const ChipFamily* family = FindChipFamily(id);
    if (!family)
        return nullptr;
    if (mode & ModeHost)
        return family->hostRamrun;
    return (mode & ModeUsb) ? family->usbRamrun : nullptr;
}

} // namespace

// The flash, calibration and stack map slot offsets start at fixed values. Both caches start
// empty, and event waits use eventTimeout_ of 2000.
ChipInfo::ChipInfo(TargetConnection* connection)
    : flashAccessSlot_(0xA4), calibVersionSlot_(0x90), calibAccessSlot_(0x94), stackAccessSlot_(0x54),
      connection_(connection), chipId_(0), flashInfoState_(0), chipIdKnown_(0), eventTimeout_(2000)
{
}

TargetConnection* ChipInfo::connection() const
{
    return connection_;
}

// ---- chip id and caches ----

int ChipInfo::ReadChipId(TargetConnection* connection, unsigned int& id)
{
    if (!connection)
        return TARGET_ERR_NO_DEVICE;
    // Reads the register with the default timeout and caches nothing; getChipId adds the caching.
    return connection->read32(CHIP_ID_REG(), id, DEFAULT_TIMEOUT);
}

int ChipInfo::getChipId(unsigned int& id)
{
    // Reads the register only on the first call or after clearCache(). A failed read leaves the id
    // unknown, so the next call tries again.
    if (!chipIdKnown_) {
        if (int rc = ReadChipId(connection_, chipId_))
            return rc;
        chipIdKnown_ = 1;
    }
    id = chipId_;
    return 0;
}

int ChipInfo::getFlashInfo(FlashInfo& out)
{
    // flashInfoState_ is 0 when no layout is held, 1 when the layout came from the target, and 2
    // when it was set by setFlashInfo. Only state 0 reads from the target.
    if (flashInfoState_ == 0) {
        if (int rc = flashInfo_.loadFromTarget(connection_, this))
            return rc;
        flashInfoState_ = 1;
    }
    out = flashInfo_;
    return 0;
}

int ChipInfo::setFlashInfo(const FlashInfo& info)
{
    flashInfo_ = info;
    flashInfoState_ = 2;
    return 0;
}

void ChipInfo::clearCache()
{
    chipIdKnown_ = 0;
    // A layout set with setFlashInfo (state 2) survives, so it keeps taking the place of the
    // target's layout.
    if (flashInfoState_ == 1)
        flashInfoState_ = 0;
}

void ChipInfo::SetSupportedChipIdTypes(unsigned int types)
{
    supportedChipIdTypes = types;
}

// Unknown ids are refused. A known id needs one of its family's support bits in the current mask;
// for example, mask 1 admits 8809 and 8955 ids but not 8826 ones.
bool ChipInfo::IsChipIdSupported(unsigned int id)
{
    const ChipFamily* family = FindChipFamily(id);
    return family && (family->supportBits & supportedChipIdTypes) != 0;
}

bool ChipInfo::Is8809(unsigned int id)
{
    return (id >> 16) == 0x8809;
}

// An id such as 0x08090001 has top half 0x0809, so it counts as an 8826 here.
bool ChipInfo::Is8826(unsigned int id)
{
    return (id >> 16) == 0x0809;
}

// Compares the top 20 bits, so ids 0x809C8000 through 0x809C8FFF match. Is8809 rejects them
// because their top half is 0x809C.
bool ChipInfo::Is8809z(unsigned int id)
{
    return (id >> 12) == 0x809C8;
}

bool ChipInfo::Is8809zU01(unsigned int id)
{
    return (id & 0xFFF) == 0;
}

// Fills %1 of the family's pattern with the model. For example, host mode, an 8809 id and model
// "abc" give "ramrun/host_8809_abc_ramrun.lod".
QString ChipInfo::RamrunFname(unsigned int mode, unsigned int id, const std::string& model)
{
    const char* pattern = ramrunPattern(mode, id);
    if (!pattern || !isSafeModelName(model))
        return QString();
    return QString::fromLatin1(pattern).arg(QString::fromStdString(model));
}

// ---- register and memory map ----

unsigned int ChipInfo::SYS_CTRL_BASE_ADDRESS() { return 0x01A00000; }
unsigned int ChipInfo::SYS_CTRL_REG_DBG() { return SYS_CTRL_BASE_ADDRESS() + 0x0; }
unsigned int ChipInfo::SYS_CTRL_RESET_CAUSE_REG() { return SYS_CTRL_BASE_ADDRESS() + 0xA0; }
unsigned int ChipInfo::SYS_CTRL_WAKE_UP() { return SYS_CTRL_BASE_ADDRESS() + 0xA4; }
unsigned int ChipInfo::SYS_CTRL_CS_TIME_WRITE_REG() { return SYS_CTRL_BASE_ADDRESS() + 0x440C; }
unsigned int ChipInfo::SYS_CTRL_CS_CONFIG1_MODE_REG() { return SYS_CTRL_BASE_ADDRESS() + 0x4418; }
unsigned int ChipInfo::TIMER_BASE_ADDRESS() { return 0x01A02000; }
unsigned int ChipInfo::TIMER_WDTIMER_CTRL_REG() { return TIMER_BASE_ADDRESS() + 0x8; }
unsigned int ChipInfo::CHIP_ID_REG() { return 0x01A24000; }

// Reads the chip id afresh rather than through getChipId's cache. It falls back to
// DefaultSpiFlashBase on a failed read or an unknown chip, so it never reports an error.
unsigned int ChipInfo::SPI_FLASH_BASE_ADDRESS()
{
    unsigned int id = 0;
    const ChipFamily* family = ReadChipId(connection_, id) == 0 ? FindChipFamily(id) : nullptr;
    return family ? family->spiFlashBase : DefaultSpiFlashBase;
}

// Each of these two calls reads the chip id over the link through SPI_FLASH_BASE_ADDRESS.
unsigned int ChipInfo::SPI_FLASH_CMD_REG() { return SPI_FLASH_BASE_ADDRESS() + 0x0; }
unsigned int ChipInfo::SPI_FLASH_STATUS_REG() { return SPI_FLASH_BASE_ADDRESS() + 0xC; }
unsigned int ChipInfo::XCPU_BASE_ADDRESS() { return 0x01A2B000; }
unsigned int ChipInfo::XCPU_PC_REG() { return XCPU_BASE_ADDRESS() + 0x4; }
unsigned int ChipInfo::INT_SRAM_BASE_ADDRESS() { return 0x01C00000; }
unsigned int ChipInfo::INT_ROM_BASE_ADDRESS() { return 0x01E00000; }
unsigned int ChipInfo::PSRAM_BASE_ADDRESS() { return 0x02000000; }
unsigned int ChipInfo::FLASH_BASE_ADDRESS() { return 0x08000000; }
unsigned int ChipInfo::bootHostXCtxAddress() { return 0x01C000A0; }
unsigned int ChipInfo::bootSectorStructPtrAddress() { return 0x01C00278; }
unsigned int ChipInfo::mapTablePtrAddress() { return 0x01C0027C; }
unsigned int ChipInfo::bootUsbMonitorPtrAddress() { return 0x01E00FFC; }
unsigned int ChipInfo::INT_DEBUG_HOST_BASE_ADDRESS() { return 0; }
unsigned int ChipInfo::INT_DEBUG_HOST_CTRL_SET_REG() { return 0; }
unsigned int ChipInfo::INT_DEBUG_HOST_CTRL_CLR_REG() { return 1; }
unsigned int ChipInfo::INT_DEBUG_HOST_CFG_REG() { return 3; }
unsigned int ChipInfo::INT_DEBUG_HOST_H2P_STATUS_REG() { return 5; }
unsigned int ChipInfo::INT_DEBUG_HOST_P2H_STATUS_REG() { return 6; }

// ---- address spaces ----

bool ChipInfo::isKseg0(unsigned int address) { return (address >> 29) == 0b100; }
bool ChipInfo::isKseg1(unsigned int address) { return (address >> 29) == 0b101; }
// Drops the top four bits, so the kseg0, kseg1 and physical forms of one address agree: 0x88000010
// and 0xA8000010 both give 0x08000010.
unsigned int ChipInfo::physicalAddress(unsigned int address) { return address & 0x0FFFFFFF; }
// Keeps the low 24 bits, which is an offset within the 16 MiB flash window that isFlash accepts.
unsigned int ChipInfo::flashOffset(unsigned int address) { return address & 0x00FFFFFF; }

// Example: offset 0x100000 gives 0x08100000.
unsigned int ChipInfo::flashPhysicalAddress(unsigned int offset)
{
    return physicalAddress(FLASH_BASE_ADDRESS() + offset);
}

bool ChipInfo::isFlashBootAddress(unsigned int address)
{
    // True for the flash base in any segment, for example 0x88000000 or 0xA8000000.
    return physicalAddress(address) == FLASH_BASE_ADDRESS();
}

// The SRAM window is 64 KiB and the PSRAM window is 8 MiB, and each is reached only through kseg0
// or kseg1.
bool ChipInfo::isSram(unsigned int address) { return inPhysicalRange(address, 0x01C00000, 0x01C10000); }
bool ChipInfo::isPsram(unsigned int address) { return inPhysicalRange(address, 0x02000000, 0x02800000); }
bool ChipInfo::isFlash(unsigned int address) { return inPhysicalRange(address, 0x08000000, 0x09000000); }
bool ChipInfo::isBootMagic(unsigned int word) { return word == BootMagic; }

bool ChipInfo::isBootMagicHeader(const unsigned int* h)
{
    return isBootMagic(h[0]) && h[1] == 0 && h[2] == 0 && h[3] == 0;
}

// ---- map table ----

int ChipInfo::readMapSlot(unsigned int slotOffset, unsigned int& out)
{
    if (!connection_)
        return TARGET_ERR_NO_DEVICE;
    // Makes two reads: first the table pointer at mapTablePtrAddress(), then the word slotOffset
    // bytes into that table. The table address is used as read.
    unsigned int table = 0;
    if (int rc = connection_->read32(mapTablePtrAddress(), table, DEFAULT_TIMEOUT))
        return rc;
    return connection_->read32(table + slotOffset, out, DEFAULT_TIMEOUT);
}

int ChipInfo::getFlashAccessAddress(unsigned int& out) { return readMapSlot(flashAccessSlot_, out); }
int ChipInfo::getCalibAccessAddress(unsigned int& out) { return readMapSlot(calibAccessSlot_, out); }
int ChipInfo::getCalibVersionAddress(unsigned int& out) { return readMapSlot(calibVersionSlot_, out); }
int ChipInfo::getStackAccessAddress(unsigned int& out) { return readMapSlot(stackAccessSlot_, out); }
int ChipInfo::getMapMemdVersionAddress(unsigned int& out) { return readMapSlot(MapMemdVersionSlot, out); }
int ChipInfo::getMapMemdAccessAddress(unsigned int& out) { return readMapSlot(MapMemdAccessSlot, out); }
int ChipInfo::getMapBtdVersionAddress(unsigned int& out) { return readMapSlot(MapBtdVersionSlot, out); }
int ChipInfo::getMapBtdAccessAddress(unsigned int& out) { return readMapSlot(MapBtdAccessSlot, out); }
int ChipInfo::getMapMmiVersionAddress(unsigned int& out) { return readMapSlot(MapMmiVersionSlot, out); }
int ChipInfo::getMapMmiAccessAddress(unsigned int& out) { return readMapSlot(MapMmiAccessSlot, out); }

int ChipInfo::getVersion(std::string& out)
{
    // The output is cleared first, so every failure leaves it empty.
    out.clear();
    unsigned int record = 0;
    if (int rc = getMapMmiVersionAddress(record))
        return rc;
    // A zero record pointer means the software publishes no MMI version, which is reported as not
    // supported.
    if (record == 0)
        return TARGET_ERR_NOT_SUPPORT;
    unsigned char header[16];
    if (int rc = connection_->readBlock(record, header, sizeof header, DEFAULT_TIMEOUT))
        return rc;
    char text[VersionTextBytes];
    // The record's fourth word (bytes 12 to 15, little-endian) points to the text. A fixed 128
    // bytes are read, and the text ends at the first NUL or at byte 128, so a text with no NUL is
    // cut rather than read past.
    if (int rc = connection_->readBlock(LoadLe32(header + 12), text, sizeof text, DEFAULT_TIMEOUT))
        return rc;
    out.assign(text, strnlen(text, sizeof text));
    return 0;
}

// Polls until the running software has published its map table and the
// record in versionSlot points into memory.
int ChipInfo::waitMapReady(unsigned int versionSlot, const char* name, unsigned int timeoutMs)
{
    if (!connection_)
        return TARGET_ERR_NO_DEVICE;
    // This timer bounds the whole poll, not each single read.
    CountDownTimer timer(timeoutMs);
    // A read that fails at once (no link) must not turn the poll into a spin;
    // one that waited on the line has paused already.
    auto pauseAfterFailure = [&timer](std::int64_t readStarted) {
        // Example: a failure after 3 ms sleeps 7 ms more, but never past the poll's deadline. A
        // read that took 10 ms or longer does not sleep at all.
        const std::int64_t took = CountDownTimer::now() - readStarted;
        if (took < std::int64_t(FailedReadPauseMs))
            QThread::msleep(std::min<unsigned long>(FailedReadPauseMs - took, timer.remained()));
    };
    for (;;) {
        if (timer.expired()) {
            VosselTrace(0, "Failed to wait %s map ready", name);
            return TARGET_ERR_TIMEOUT;
        }
        // Each read may wait only as long as the poll has left.
        const unsigned int readTimeout = std::max(1u, timer.remained());
        std::int64_t readStarted = CountDownTimer::now();
        unsigned int table = 0;
        if (const int rc = connection_->read32(mapTablePtrAddress(), table, readTimeout)) {
            // Cancellation ends the wait at once. Any other error is retried until the timer runs
            // out.
            if (rc == TARGET_ERR_CANCELED)
                return rc;
            pauseAfterFailure(readStarted);
            continue;
        }
        // A table pointer outside SRAM and PSRAM counts as not yet published, and the poll tries
        // again.
        if (!isSram(table) && !isPsram(table))
            continue;
        readStarted = CountDownTimer::now();
        unsigned int version = 0;
        if (const int rc = connection_->read32(table + versionSlot, version, readTimeout)) {
            if (rc == TARGET_ERR_CANCELED)
                return rc;
            pauseAfterFailure(readStarted);
            continue;
        }
        // The version record may also sit in flash. An address anywhere else counts as not ready.
        if (!isSram(version) && !isPsram(version) && !isFlash(version))
            continue;
        VosselTrace(0, "Map address=0x%08x, %s version address=0x%08x", table, name, version);
        return 0;
    }
}

int ChipInfo::waitMemdMapReady(unsigned int timeoutMs)
{
    return waitMapReady(MapMemdVersionSlot, "memd", timeoutMs);
}

int ChipInfo::waitMmiMapReady(unsigned int timeoutMs)
{
    return waitMapReady(MapMmiVersionSlot, "mmi", timeoutMs);
}

// ---- monitor and control sequences ----

bool ChipInfo::hostMode() const
{
    // False without a connection. In that case enableDebugHost, xfbp, xrbp and chipRestart return
    // 0, while enterHostMonitor and enterCalib report no device.
    return connection_ && (connection_->connectionMode() & ModeHost);
}

bool ChipInfo::usbMode() const
{
    return connection_ && (connection_->connectionMode() & ModeUsb);
}

int ChipInfo::enableDebugHost()
{
    return hostMode() ? monitor::UpdateDebugHostCfg(connection_) : 0;
}

int ChipInfo::disableWatchdog()
{
    // Writes 0x10 to the watchdog control register. Unlike the host-only sequences, it needs only
    // a connection, not host mode.
    if (!connection_)
        return TARGET_ERR_NO_DEVICE;
    return connection_->write32(TIMER_WDTIMER_CTRL_REG(), 0x10, DEFAULT_TIMEOUT);
}

int ChipInfo::xfbp()
{
    return hostMode() ? monitor::Xfbp(connection_) : 0;
}

int ChipInfo::xrbp()
{
    // Writes 0x08 to the debug host clear register. Outside host mode it does nothing and returns
    // 0.
    return hostMode() ? connection_->writeInternal8(INT_DEBUG_HOST_CTRL_CLR_REG(), 0x08, DEFAULT_TIMEOUT) : 0;
}

int ChipInfo::probeDevice()
{
    if (!connection_)
        return TARGET_ERR_NO_DEVICE;
    // Sends a break, then reads internal register 0 with a timeout of 200. The read's return code
    // is the probe's answer, and the byte read is ignored.
    connection_->comBreak();
    unsigned char value = 0;
    return connection_->readInternal8(0, value, 200);
}

int ChipInfo::chipRestart()
{
    // In host mode the steps run in order: write 1 to the set register, wait 500 ms, update the
    // debug host configuration, then write 2 to the clear register. The first failing step ends
    // the sequence. On a USB link, the connection is reopened instead.
    if (hostMode()) {
        if (int rc = connection_->writeInternal8(INT_DEBUG_HOST_CTRL_SET_REG(), 1, DEFAULT_TIMEOUT))
            return rc;
        QThread::msleep(ChipRestartSettleMs);
        if (int rc = monitor::UpdateDebugHostCfg(connection_))
            return rc;
        return connection_->writeInternal8(INT_DEBUG_HOST_CTRL_CLR_REG(), 2, DEFAULT_TIMEOUT);
    }
    if (usbMode())
        return connection_->reopen(int(DEFAULT_TIMEOUT), int(DEFAULT_TIMEOUT));
    return 0;
}

int ChipInfo::configEbcRam()
{
    if (!connection_)
        return TARGET_ERR_NO_DEVICE;
    return monitor::ConfigEbcRam(connection_);
}

int ChipInfo::targetExecuteAndJump(unsigned int address, unsigned int first, unsigned int second)
{
    if (!connection_)
        return TARGET_ERR_NO_DEVICE;
    // Writes four words to the boot host context in order: 0xFF, the jump address and the two
    // arguments. It then writes status 0xFF and waits up to eventTimeout_ for event 0xFF000004.
    const unsigned int context[4] = {0xFF, address, first, second};
    for (unsigned int i = 0; i < 4; ++i)
        if (int rc = connection_->write32(bootHostXCtxAddress() + 4 * i, context[i], DEFAULT_TIMEOUT))
            return rc;
    if (int rc = monitor::WriteH2pStatus(connection_, 0xFF))
        return rc;
    return connection_->waitOneEvent(EventExecutionTaken, eventTimeout_);
}

int ChipInfo::enterHostMonitor()
{
    // Host mode enters the monitor and then resets the SPI flash through SPI_FLASH_CMD_REG, which
    // reads the chip id again on each of the two writes. USB mode only enters the USB monitor.
    if (hostMode()) {
        if (int rc = monitor::EnterHostMonitor(connection_, eventTimeout_))
            return rc;
        // SPI flash reset-enable, then reset.
        if (int rc = connection_->write32(SPI_FLASH_CMD_REG(), 0x66, DEFAULT_TIMEOUT))
            return rc;
        return connection_->write32(SPI_FLASH_CMD_REG(), 0x99, DEFAULT_TIMEOUT);
    }
    if (usbMode())
        return monitor::EnterUsbMonitor(connection_, eventTimeout_);
    return TARGET_ERR_NO_DEVICE;
}

int ChipInfo::enterCalib()
{
    constexpr unsigned int CalibEntry = 0x88000010;
    constexpr unsigned int CalibMagic = 0xCA1BCA1B;
    const int reopenDefault = int(DEFAULT_TIMEOUT);
    // In host mode the chip is first put in the host monitor. It then jumps to CalibEntry with
    // CalibMagic as the second argument, and the link is reopened after that.
    if (hostMode()) {
        if (int rc = enterHostMonitor())
            return rc;
        if (int rc = targetExecuteAndJump(CalibEntry, 0, CalibMagic))
            return rc;
        return connection_->reopen(reopenDefault, reopenDefault);
    }
    if (usbMode()) {
        if (int rc = monitor::WriteH2pStatus(connection_, 0xED))
            return rc;
        // On a USB link, status 0xED is written. The jump is made only if event 0xFF000002
        // follows; otherwise the wait's error is dropped and only the reopen runs.
        if (connection_->waitOneEvent(0xFF000002, eventTimeout_) == 0) {
            if (int rc = targetExecuteAndJump(CalibEntry, 0, CalibMagic))
                return rc;
        }
        return connection_->reopen(reopenDefault, reopenDefault);
    }
    return TARGET_ERR_NO_DEVICE;
}

// Does something only in host mode; otherwise it returns 0 at once. The order is debug host
// config, then the memd map wait (3000 ms), then the mmi map wait (4000 ms), then the host
// monitor. Any mmi wait failure, cancellation included, becomes MmiMapNotReady.
int ChipInfo::hostPrepareRamRun(bool waitMmi, bool waitMemd)
{
    if (!hostMode())
        return 0;
    if (int rc = enableDebugHost())
        return rc;
    if (waitMemd) {
        if (int rc = waitMemdMapReady(3000))
            return rc;
    }
    if (waitMmi && waitMmiMapReady(4000) != 0)
        return MmiMapNotReady;
    return enterHostMonitor();
}
