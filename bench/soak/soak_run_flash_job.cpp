/*
 * Soak runs through FlashJob: each run copies the port, firmware, merged image and ram-run folder
 * into a fresh job config, runs the job on the calling thread, and hands back its pass flag and
 * message.
 */
#include "bench/soak/soak_run.h"
#include "cli/flash_job.h"

namespace soak {

namespace {

class FlashJobRun : public PortRun {
public:
    explicit FlashJobRun(const RunInputs& inputs) : inputs_(inputs) {}

    RunOutcome run(const QString& port) override
    {
        FlashJobConfig config;
        config.port = port;
        config.firmware = inputs_.firmware;
        config.image = inputs_.image;
        config.ramrunDir = inputs_.ramrunDir;
        const FlashJobResult result = FlashJob(config).run();
        return RunOutcome{result.passed(), result.message};
    }

private:
    // A copy of the inputs, but its LodData pointers still point at the caller's data, which must
    // outlive every run.
    RunInputs inputs_;
};

} // namespace

std::unique_ptr<PortRun> CreatePortRun(const RunInputs& inputs)
{
    return std::make_unique<FlashJobRun>(inputs);
}

} // namespace soak
