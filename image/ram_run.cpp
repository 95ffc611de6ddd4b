/*
 * Runs an image from RAM. run() enters the monitor mode that the connection reports and writes
 * every non-empty packet as little-endian words with read-back. It then writes the execute command
 * to the boot host context and to the H2P status, and waits for the image-started event. init must
 * come first; until then the pointers are null and run() fails.
 */
#include "image/ram_run.h"

#include <vector>

#include "image/chip_info.h"
#include "image/lod_data.h"
#include "image/monitor_sequence.h"
#include "link/memory_access.h"
#include "link/read_back_write.h"
#include "link/target_connection.h"
#include "link/target_error.h"
#include "link/trace.h"

namespace {

constexpr unsigned int ModeHost = 0x01;
constexpr unsigned int ModeUsb = 0x02;
constexpr unsigned int EventImageStarted = 0xFF000004;
constexpr unsigned char H2pExecute = 0xFF;

} // namespace

RamRun::RamRun() : image_(nullptr), connection_(nullptr), chip_(nullptr), eventTimeout_(3000) {}

RamRun::~RamRun() = default;

bool RamRun::init(ChipInfo* chip, LodData* image, TargetConnection* connection)
{
    chip_ = chip;
    image_ = image;
    connection_ = connection;
    return true;
}

int RamRun::run()
{
    VosselTrace(0, "RamRun started ......");
    if (!image_ || !connection_ || !chip_)
        return TARGET_ERR_FAILED;
    const unsigned int mode = connection_->connectionMode();
    int rc = TARGET_ERR_NO_DEVICE;
    // Host mode wins when both bits are set; with neither bit, run() returns TARGET_ERR_NO_DEVICE
    // without touching the target.
    if (mode & ModeHost)
        rc = enterHostMonitorMode();
    else if (mode & ModeUsb)
        rc = enterUsbMonitorMode();
    if (rc)
        return rc;
    for (LodPacket* packet : image_->packets()) {
        if (packet->data.isEmpty())
            continue;
        std::vector<unsigned char> bytes(packet->size());
        // Word i goes to byte offset 4*i, lowest byte first; for example, word 1 fills bytes 4 to
        // 7.
        for (qsizetype i = 0; i < packet->data.size(); ++i)
            StoreLe32(bytes.data() + 4 * i, packet->data[i]);
        // The monitor would run whatever RAM holds: the image is read back first.
        if (int rc = WriteBlockReadBack(connection_, packet->baseAddress, bytes.data(), packet->size()))
            return rc;
    }
    // Only the command word: the image's own entry sits in the rest of the context.
    if (int rc = connection_->write32(ChipInfo::bootHostXCtxAddress(), H2pExecute, DEFAULT_TIMEOUT))
        return rc;
    if (int rc = monitor::WriteH2pStatus(connection_, H2pExecute))
        return rc;
    // The result is that of the wait, bounded by eventTimeout_, which is 3000 ms from the
    // constructor.
    return connection_->waitOneEvent(EventImageStarted, eventTimeout_);
}

int RamRun::enterHostMonitorMode()
{
    return monitor::EnterHostMonitor(connection_, eventTimeout_);
}

int RamRun::enterUsbMonitorMode()
{
    return monitor::EnterUsbMonitor(connection_, eventTimeout_);
}

int RamRun::configEbcRam()
{
    return monitor::ConfigEbcRam(connection_);
}
