#include "image/ram_run.h"

RamRun::RamRun() : image_(nullptr), connection_(nullptr), chip_(nullptr), eventTimeout_(3000) {}
RamRun::~RamRun() = default;
bool RamRun::init(ChipInfo* chip, LodData* image, TargetConnection* connection)
{
    chip_ = chip;
    image_ = image;
    connection_ = connection;
    return true;
}
int RamRun::run() { return -1000; }
int RamRun::enterHostMonitorMode() { return -1000; }
int RamRun::enterUsbMonitorMode() { return -1000; }
int RamRun::configEbcRam() { return -1000; }
