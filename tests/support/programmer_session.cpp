/*
 * Owns one target connection, the ChipInfo built on it, and a FlashProgram built on both. open,
 * enterMonitor, runRamrun and startProgrammer are called in that order, and each returns an error
 * code. close tears the objects down in the reverse order of their creation.
 */
#include "tests/support/programmer_session.h"

#include "image/chip_info.h"
#include "image/flash_program.h"
#include "image/ram_run.h"
#include "link/target_connection_factory.h"
#include "link/target_error.h"

ProgrammerSession::ProgrammerSession() = default;

ProgrammerSession::~ProgrammerSession()
{
    close();
}

// The programmer is released before the chip, and the chip before the connection, because each
// later object was given raw pointers to the earlier ones.
void ProgrammerSession::close()
{
    programmer_.reset();
    chip_.reset();
    connection_.reset();
}

TargetConnection* ProgrammerSession::connection() const
{
    return connection_.get();
}

int ProgrammerSession::open(const QString& port)
{
    // Drops any earlier session first. On failure chip_ stays empty, so every later step returns
    // TARGET_ERR_NO_DEVICE.
    close();
    connection_.reset(CreateTargetConnection(port, &openError_));
    if (!connection_)
        return TARGET_ERR_NO_DEVICE;
    chip_ = std::make_unique<ChipInfo>(connection_.get());
    return 0;
}

int ProgrammerSession::enterMonitor()
{
    if (!chip_)
        return TARGET_ERR_NO_DEVICE;
    const int r = chip_->hostPrepareRamRun(false, false);
    // Only negative results are errors, and any other result becomes 0.
    return r < 0 ? r : 0;
}

int ProgrammerSession::runRamrun(LodData* ramrun)
{
    if (!chip_)
        return TARGET_ERR_NO_DEVICE;
    RamRun loader;
    loader.init(chip_.get(), ramrun, connection_.get());
    return loader.run();
}

int ProgrammerSession::startProgrammer(unsigned int waitEventTimeoutMs)
{
    if (!chip_)
        return TARGET_ERR_NO_DEVICE;
    // Replaces any earlier FlashProgram. The time-out is set before checkStart waits for the
    // start.
    programmer_ = std::make_unique<FlashProgram>(connection_.get(), chip_.get());
    programmer_->setWaitEventTimeout(waitEventTimeoutMs);
    return programmer_->checkStart();
}
