/*
 * Issues the register reads and writes, over a TargetConnection, that put the chip into its boot
 * ROM monitor and then set the external-bus chip select from the boot sector record. Every step
 * returns the connection's result code, and each sequence stops at the first nonzero code, leaving
 * the later steps undone. EnterHostMonitor restarts the processor through the debug host.
 * EnterUsbMonitor only sends status commands and reopens the link when the command-taken event
 * does not arrive. Both wait for the monitor-entered event and end in ConfigEbcRam.
 */
#include "image/monitor_sequence.h"

#include <QThread>

#include "image/chip_info.h"
#include "link/memory_access.h"
#include "link/target_connection.h"
#include "link/target_error.h"

namespace monitor {
namespace {

constexpr unsigned int EventMonitorEntered = 0xFF000001;
constexpr unsigned int EventUsbCommandTaken = 0xFF000002;
constexpr unsigned char H2pEnterMonitor = 0xFD;
constexpr unsigned char H2pUsbEnter = 0xEE;
constexpr unsigned int ResetCauseSavedBits = 0x003F0000;
constexpr unsigned int ResetCauseForcedBits = 0x000A0000;
constexpr unsigned int ResetCauseBootSectorBit = 1u << 22;
constexpr unsigned int BootSectorMagic = 0xB0075EC7;
constexpr unsigned int BootSectorBytes = 28;

} // namespace

int WriteH2pStatus(TargetConnection* connection, unsigned char status)
{
    return connection->writeInternal8(ChipInfo::INT_DEBUG_HOST_H2P_STATUS_REG(), status, DEFAULT_TIMEOUT);
}

int UpdateDebugHostCfg(TargetConnection* connection)
{
    unsigned char cfg = 0;
    // This is a read-modify-write that keeps bits 2..6; for example, 0x07 becomes 0x84.
    if (int rc = connection->readInternal8(ChipInfo::INT_DEBUG_HOST_CFG_REG(), cfg, DEFAULT_TIMEOUT))
        return rc;
    cfg = static_cast<unsigned char>((cfg & ~0x03u) | 0x80u);
    return connection->writeInternal8(ChipInfo::INT_DEBUG_HOST_CFG_REG(), cfg, DEFAULT_TIMEOUT);
}

int Xfbp(TargetConnection* connection)
{
    return connection->write32(0x01A0008C, 0x130, DEFAULT_TIMEOUT);
}

int ConfigEbcRam(TargetConnection* connection)
{
    unsigned int cause = 0;
    if (int rc = connection->read32(ChipInfo::SYS_CTRL_RESET_CAUSE_REG(), cause, DEFAULT_TIMEOUT))
        return rc;
    // If the chip did not boot from the boot sector, there is nothing to configure and the result
    // is success.
    if (!(cause & ResetCauseBootSectorBit))
        return 0;
    unsigned int record = 0;
    if (int rc = connection->read32(ChipInfo::bootSectorStructPtrAddress(), record, DEFAULT_TIMEOUT))
        return rc;
    // If the record pointer does not lie in SRAM as ChipInfo::isSram judges it, the record is not
    // read and the result is success.
    if (!ChipInfo::isSram(record))
        return 0;
    unsigned char bytes[BootSectorBytes];
    // The record is read as little-endian words: the magic at offset 4, the chip-select timing at
    // offset 8 and the mode at offset 12.
    if (int rc = connection->readBlock(record, bytes, BootSectorBytes, DEFAULT_TIMEOUT))
        return rc;
    // If the magic does not match, both chip-select registers are left as they are and the result
    // is success.
    if (LoadLe32(bytes + 4) != BootSectorMagic)
        return 0;
    // Timing is written before mode, and a failed timing write leaves the mode untouched.
    if (int rc = connection->write32(ChipInfo::SYS_CTRL_CS_TIME_WRITE_REG(), LoadLe32(bytes + 8), DEFAULT_TIMEOUT))
        return rc;
    return connection->write32(ChipInfo::SYS_CTRL_CS_CONFIG1_MODE_REG(), LoadLe32(bytes + 12), DEFAULT_TIMEOUT);
}

// The reset-cause bits 16..21 are forced before the debug host restarts the
// processor and put back only once the monitor has answered.
int EnterHostMonitor(TargetConnection* connection, unsigned int eventTimeoutMs)
{
    if (int rc = Xfbp(connection))
        return rc;
    unsigned int cause = 0;
    if (int rc = connection->read32(ChipInfo::SYS_CTRL_RESET_CAUSE_REG(), cause, DEFAULT_TIMEOUT))
        return rc;
    // Only bits 16..21 of the cause as first read are kept for the restore.
    const unsigned int saved = cause & ResetCauseSavedBits;
    // The forced bits are ORed in, and every other bit of the cause is written back as read.
    cause |= ResetCauseForcedBits;
    if (int rc = connection->write32(ChipInfo::SYS_CTRL_RESET_CAUSE_REG(), cause, DEFAULT_TIMEOUT))
        return rc;
    // 1 goes to the SET register and 2 to the CLR register; the pause after them comes before the
    // CFG update.
    if (int rc = connection->writeInternal8(ChipInfo::INT_DEBUG_HOST_CTRL_SET_REG(), 1, DEFAULT_TIMEOUT))
        return rc;
    if (int rc = connection->writeInternal8(ChipInfo::INT_DEBUG_HOST_CTRL_CLR_REG(), 2, DEFAULT_TIMEOUT))
        return rc;
    QThread::msleep(DebugHostRestartSettleMs);
    if (int rc = UpdateDebugHostCfg(connection))
        return rc;
    if (int rc = WriteH2pStatus(connection, H2pEnterMonitor))
        return rc;
    // Any nonzero result returns here, so the forced reset-cause bits stay in the register.
    if (int rc = connection->waitOneEvent(EventMonitorEntered, eventTimeoutMs))
        return rc;
    // Example: a cause read as 0x00050003 is saved as 0x00050000, forced to 0x000F0003 and
    // restored to 0x00050003.
    cause = (cause & ~ResetCauseSavedBits) | saved;
    if (int rc = connection->write32(ChipInfo::SYS_CTRL_RESET_CAUSE_REG(), cause, DEFAULT_TIMEOUT))
        return rc;
    return ConfigEbcRam(connection);
}

int EnterUsbMonitor(TargetConnection* connection, unsigned int eventTimeoutMs)
{
    if (int rc = WriteH2pStatus(connection, H2pUsbEnter))
        return rc;
    // The failed wait's code is discarded, and reopen's result decides whether the sequence goes
    // on.
    if (connection->waitOneEvent(EventUsbCommandTaken, eventTimeoutMs) != 0) {
        // The monitor re-enumerates on the bus instead of answering.
        if (int rc = connection->reopen(int(DEFAULT_TIMEOUT), int(DEFAULT_TIMEOUT)))
            return rc;
    }
    // The enter-monitor command is sent whether or not the USB event arrived.
    if (int rc = WriteH2pStatus(connection, H2pEnterMonitor))
        return rc;
    if (int rc = connection->waitOneEvent(EventMonitorEntered, eventTimeoutMs))
        return rc;
    return ConfigEbcRam(connection);
}

} // namespace monitor
