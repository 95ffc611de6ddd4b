#pragma once
// Downloads a ram-run image into the chip's RAM through the boot ROM's monitor
// and makes the monitor execute it.

#include "vossel_export.h"

class ChipInfo;
class LodData;
class TargetConnection;

class VOSSEL_EXPORT RamRun {
public:
    RamRun();
    ~RamRun();

    // Stores the pointers (none is owned); always true.
    bool init(ChipInfo* chip, LodData* image, TargetConnection* connection);
    // Monitor entry, the non-empty packets in file order, then the start
    // command; 0 once the chip confirms the start, else an error code.
    [[nodiscard]] int run();

private:
    [[nodiscard]] int enterHostMonitorMode();
    [[nodiscard]] int enterUsbMonitorMode();
    [[nodiscard]] int configEbcRam();

    LodData* image_;
    TargetConnection* connection_;
    ChipInfo* chip_;
    unsigned int eventTimeout_;
};
