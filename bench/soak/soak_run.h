#pragma once
// One production run on one port, through the code the front ends share. The
// soak judges what this reports against the module it ran on.

#include <QString>
#include <memory>

class LodData;

namespace soak {

struct RunInputs {
    const LodData* firmware = nullptr; // as loaded: its header carries the flash layout
    const LodData* image = nullptr;    // merged for flash
    QString firmwarePath;
    QString ramrunDir;
    const LodData* cfp = nullptr; // audio data written into the calibration area
};

struct RunOutcome {
    bool passed = false;
    QString failure; // the run's failure text; empty when passed
};

class PortRun {
public:
    virtual ~PortRun() = default;
    virtual RunOutcome run(const QString& port) = 0;
};

// The production run of one port, as vossel-flash and the GUI run it.
std::unique_ptr<PortRun> CreatePortRun(const RunInputs& inputs);

} // namespace soak
