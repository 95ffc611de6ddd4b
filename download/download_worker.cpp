/*
 * Runs one production job on a target port from the worker thread: open the port, start a ram-run
 * programmer, check the flash layout, chip and factory block, then write the GPS image, firmware,
 * audio data, serial numbers and station flag as the settings ask, and store the factory block.
 * runSteps() walks the RunSteps table in order and stops at the first negative code. Each step
 * reads the settings and inputs and works on the RunObjects that run() creates and closePort()
 * destroys. fail(), failWithCode() and logFailure() turn a failure into operator text and a
 * recorded cause in facts_, which finish() publishes through lastRun() and workerFinished. A lamp
 * job shares run(): startLamp() stores its time, and run() then only flashes the port's lamp.
 */
#include "download/download_worker.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutexLocker>
#include <QThread>
#include <memory>

#include "download/flash_image_cache.h"
#include "download/flash_layout_check.h"
#include "download/station_choice.h"
#include "download/tool_settings.h"
#include "factory/caliberation.h"
#include "factory/factory_set.h"
#include "factory/factory_set2.h"
#include "image/chip_family.h"
#include "image/chip_info.h"
#include "image/flash_info.h"
#include "image/flash_program.h"
#include "image/lod_data.h"
#include "image/planned_image.h"
#include "image/ram_run.h"
#include "link/target_connection.h"
#include "link/target_connection_factory.h"
#include "link/target_device.h"
#include "link/target_error.h"

namespace {

// Time limits passed to the programmer for sending the GPS image data (30 seconds) and for
// programming it (50 seconds).
constexpr unsigned int GpsSendDataLimitMs = 30000;
constexpr unsigned int GpsProgramLimitMs = 50000;
// The top bit of the RF calibration flag. A flag without it counts as not calibrated, both in the
// Check Flags step and when a download build asks whether calibration would be lost.
constexpr unsigned int RfCalibratedBit = 0x80000000u;
// A row's progress needs no more than an update a second, as its time does:
// each update wakes the window, and 64 rows would wake it 256 times a second
// at four a second.
constexpr qint64 ProgressEveryMs = 1000;

// Operator text for a target error code, in the link library's own words.
QString ErrorText(int code)
{
    return QString::fromLatin1(TargetStrError(code));
}

// One packet of `size` erased bytes at `address`.
LodPacket* ErasedPacket(unsigned int address, unsigned int size)
{
    // The packet holds size / 4 words of 0xFFFFFFFF, so a size of 0x1000 gives 1024 words; a
    // remainder below four bytes is not covered.
    auto* packet = new LodPacket(address);
    packet->data.fill(0xFFFFFFFFu, static_cast<int>(size / 4));
    return packet;
}

} // namespace

// The objects one production run works with. Members are destroyed in reverse
// order: the factory block and the programmer before the chip and the
// connection that they use.
struct DownloadWorker::RunObjects {
    std::unique_ptr<TargetConnection> connection;
    std::unique_ptr<ChipInfo> chip;
    std::unique_ptr<FlashProgram> programmer;
    std::unique_ptr<FactorySet> factorySet;
    FlashInfo flashInfo;
    std::shared_ptr<const PlannedImage> image; // what the program step writes
    // Set by the steps that change the factory block; Update Factory Data writes the block back
    // only when this is set.
    bool factoryDirty = false;
    // Set once the factory block was written; without it run() reports the identity read before
    // the run as the one after it.
    bool factoryStored = false;
    int verifyFailure = 0; // the code of a failed verify that the retry step takes up
};

// One step of the run. The member reports its step itself, and only when it has
// something to do; a stop request is honoured before every step but the first.
struct DownloadWorker::RunStep {
    Step step;
    const char* name;
    int (DownloadWorker::*member)(); // null: named, not run from the table
    bool firmwarePart;               // runs only when the GSM firmware is written (gsmDnload)
};

// The production run, in the order of execution.
const DownloadWorker::RunStep DownloadWorker::RunSteps[] = {
    {StepOpenPort, "Open Port", &DownloadWorker::openPort, false},
    {StepRamRun, "RAMRUN", &DownloadWorker::ramRun, false},
    {StepCheckFlags, "Check Flags", &DownloadWorker::checkFlags, false},
    {StepInitialImage, "Initial Image", &DownloadWorker::initialImage, false},
    {StepSendImageData, "Send Image Data", &DownloadWorker::sendImageData, false},
    {StepVerifyImage, "Verify Image", &DownloadWorker::verifyImage, false},
    {StepProgramImage, "Program Image", &DownloadWorker::programImage, false},
    {StepNone, "", &DownloadWorker::eraseUserData, true},
    {StepProgram, "Program", &DownloadWorker::programFirmware, true},
    {StepVerify, "Verify", &DownloadWorker::verifyPass, true},
    {StepNone, "", &DownloadWorker::programVerifyRetry, true},
    {StepAudioData, "Audio Data", &DownloadWorker::writeAudioData, true},
    {StepInitFactoryData, "Init Factory Data", &DownloadWorker::initFactoryData, true},
    {StepWriteSn, "Write SN", &DownloadWorker::writeSerialNumbers, true},
    {StepWriteFlags, "Write Flags", &DownloadWorker::writeStationFlag, true},
    {StepUpdateFactoryData, "Update Factory Data", &DownloadWorker::updateFactoryData, true},
    {StepNone, "", &DownloadWorker::powerOff, true},
    {StepClosePort, "Close Port", nullptr, false}, // every run ends with it, passed or not
};

// Looks up the first table row with this step. StepNone and a step with no row both give an empty
// name, so the unnamed rows (erase, retry, power-off) never show one.
QString DownloadWorker::StepName(int step)
{
    for (const RunStep& row : RunSteps) {
        if (row.step == step && step != StepNone)
            return QString::fromLatin1(row.name);
    }
    return QString();
}

DownloadWorker::DownloadWorker(QObject* parent) : SingleShotWorker(parent) {}

DownloadWorker::~DownloadWorker()
{
    stop(true);
}

void DownloadWorker::init(ToolSettings* toolSettings, const DownloadInputs& downloadInputs)
{
    settings = toolSettings;
    inputs = downloadInputs;
    // Inputs that bring no settings of their own fall back to the tool's settings.
    if (!inputs.settings)
        inputs.settings = toolSettings;
}

void DownloadWorker::setRamrunDir(const QString& dir)
{
    ramrunDir_ = dir;
}

void DownloadWorker::setLedTiming(const PortLedTiming& timing)
{
    QMutexLocker lock(&jobLock_);
    // Under jobLock_, since lightLamp() and finish() read the timing on the worker thread.
    ledTiming_ = timing;
}

void DownloadWorker::startLamp(int ms, const QString& port)
{
    // Any job in progress is stopped before the lamp job takes the worker.
    stop(true);
    portName = port;
    // At least 1 ms: run() recognises a lamp job by a non-zero time, so a 0 would start a
    // production run instead.
    lampJobMs_.store(qMax(1, ms));
    start();
}

void DownloadWorker::lightLamp(int ms)
{
    PortLedTiming timing;
    {
        QMutexLocker lock(&jobLock_);
        timing = ledTiming_;
    }
    // The lamp port is opened only while it burns. Not under the job lock: a
    // stop must reach the lamp's waits at once.
    PortLed lamp;
    lamp.setTiming(timing);
    // The lamp keeps flashing while each pause passes without a stop request; a stop ends it in
    // the middle of a pause.
    lamp.flash(ms, portName, [this](int pause) { return !waitForStopRequest(static_cast<unsigned long>(pause)); });
}

void DownloadWorker::setIdentityCheck(IdentityCheck check)
{
    identityCheck_ = std::move(check);
}

DownloadRunFacts DownloadWorker::lastRun() const
{
    // facts_ belongs to the worker thread; other threads read the copy that finish() publishes
    // under factsLock_.
    QMutexLocker lock(&factsLock_);
    return lastRun_;
}

void DownloadWorker::programProgress(int percent)
{
    // Drops an update that comes within a second of the last one sent, except 100 percent.
    // reportStep() invalidates the timer, so a step's first update always goes out. Example:
    // updates 0, 400 and 1000 ms into a step; the 400 ms one is dropped.
    if (progressSent_.isValid() && percent < 100 && progressSent_.elapsed() < ProgressEveryMs)
        return;
    progressSent_.start();
    emit workerProgress(percent);
}

void DownloadWorker::onStop()
{
    // Set before interrupting, so that openPort() still sees a stop that arrives before the
    // connection exists.
    stopDuringRun_.store(true);
    if (run_ && run_->programmer)
        run_->programmer->stop();
    // Ends the wait the run is in (an event, a reply, a USB device coming back)
    // instead of letting it run out its time-out.
    if (run_ && run_->connection)
        run_->connection->interrupt();
}

void DownloadWorker::run()
{
    // exchange(0) both reads and clears the lamp time, so the next start() runs a download unless
    // startLamp() sets a time again.
    if (const int lampMs = lampJobMs_.exchange(0)) {
        lightLamp(lampMs);
        emit portReleased();
        return;
    }
    // A stop that reached an idle worker belongs to no run.
    stopDuringRun_.store(false);
    // Reset so nothing from the previous run reaches this run's report.
    facts_ = DownloadRunFacts();
    QElapsedTimer clock;
    clock.start();

    {
        QMutexLocker lock(&jobLock_);
        run_ = std::make_unique<RunObjects>();
    }
    int code = runSteps();
    // The factory block on the device is unchanged unless Update Factory Data stored it, so the
    // identity after the run is the one read before.
    if (!run_->factoryStored)
        facts_.after = facts_.before;
    // Called on every outcome, which is why runSteps() never runs the table's Close Port row.
    closePort();
    // A stop that broke a wait or a transfer makes the interrupted step fail in
    // its own way; the run was still canceled by the operator.
    if (code < 0 && code != TARGET_ERR_CANCELED && stopDuringRun_.load())
        code = TARGET_ERR_CANCELED;
    // Measured from before the port opened until it closed, so opening and closing count.
    facts_.elapsedMs = clock.elapsed();
    finish(code);
    emit portReleased();
}

void DownloadWorker::finish(int code)
{
    facts_.code = code;
    // A pass clears failure text and cause left by an earlier failed verify that the retry step
    // then recovered.
    if (code == 0) {
        facts_.failure.clear();
        facts_.cause = DownloadRunCause();
    } else if (facts_.cause.code == 0) {
        // A run that ended without a failure of its own steps (a stop, a header gone missing).
        facts_.cause = DownloadRunCause{code, ErrorText(code), std::nullopt};
    }
    {
        QMutexLocker lock(&factsLock_);
        // Published before the finish signal, so a slot that calls lastRun() sees this run.
        lastRun_ = facts_;
    }
    if (code == 0) {
        emit workerFinished(FinishPassed);
    } else if (code == TARGET_ERR_CANCELED) {
        emit workerFinished(FinishCanceled);
    } else {
        emit workerFinished(FinishFailed);
        // A port that did not open has no lamp that would open either.
        if (!facts_.portOpened)
            return;
        int ms;
        {
            QMutexLocker lock(&jobLock_);
            ms = ledTiming_.failureMs;
        }
        // The failure lamp burns on the worker thread after workerFinished; portReleased follows
        // only when it ends or a stop breaks its wait.
        lightLamp(ms);
    }
}

// ---------------------------------------------------------------------------
// The sequence

int DownloadWorker::stepStopped()
{
    // TARGET_ERR_CANCELED when a stop was requested, else 0, so it chains with step results in the
    // same checks.
    return isStopRequested() ? TARGET_ERR_CANCELED : 0;
}

int DownloadWorker::runSteps()
{
    bool first = true;
    for (const RunStep& row : RunSteps) {
        // Close Port has no member and is left to run().
        if (!row.member)
            continue;
        int r;
        if (!first && (r = stepStopped()) < 0)
            return r;
        first = false;
        // The first firmware row ends the table when no GSM firmware is written: erase, program,
        // verify, audio, factory data, serial numbers, flags and power-off are all skipped, and
        // the run counts as passed.
        if (row.firmwarePart && !settings->gsmDnload)
            return 0;
        // Any negative result ends the run; zero and positive results let it go on.
        if ((r = (this->*row.member)()) < 0)
            return r;
    }
    return 0;
}

// A failed verify over a serial port is taken up by the retry step.
int DownloadWorker::verifyPass()
{
    // Over USB a failed verify ends the run here; over a serial port its code is kept and the
    // table goes on to the retry step.
    const int r = verifyFirmware();
    if (r == 0 || !settings->useCom)
        return r;
    run_->verifyFailure = r;
    return 0;
}

int DownloadWorker::programVerifyRetry()
{
    // Nothing to retry when the verify passed or failed over USB.
    if (run_->verifyFailure == 0)
        return 0;
    int r = 0;
    for (int pass = 0; pass < VerifyRetryPasses; ++pass) {
        // Dropping the image makes programFirmware() build it again or fetch it from the
        // flash-image cache.
        run_->image.reset();
        if ((r = programFirmware()) < 0 || (r = stepStopped()) < 0)
            return r;
        if ((r = verifyFirmware()) == 0)
            return 0;
        const int stopped = stepStopped();
        if (stopped < 0)
            return stopped;
    }
    // After the last pass, the last verify's code ends the run.
    return r;
}

// ---------------------------------------------------------------------------
// Reporting

void DownloadWorker::reportStep(int step)
{
    // So a new step's first progress update is never held back by the previous step's timer.
    progressSent_.invalidate();
    emit workerStep(step);
}

// `cause`: the code of the operation that failed, when it is not `code` itself.
int DownloadWorker::fail(const QString& text, int code, int cause, std::optional<unsigned int> address)
{
    // A step names what failed; only the link can say that it went away under it.
    const QString lost = run_ && run_->connection ? run_->connection->linkLostReason() : QString();
    // The link's reason, when it has one, follows the step's text in parentheses.
    facts_.failure = lost.isEmpty() ? text : QStringLiteral("%1 (%2)").arg(text, lost);
    emit workerException(facts_.failure);
    // A cause of 0 means the returned code is itself the cause.
    noteCause(cause ? cause : code, address);
    return code;
}

int DownloadWorker::failWithCode(const QString& text, int code, std::optional<unsigned int> address)
{
    // The code's text follows the operator's, and the code also becomes the recorded cause.
    return fail(QStringLiteral("%1: %2").arg(text, ErrorText(code)), code, code, address);
}

int DownloadWorker::logFailure(const QString& text, int code, int cause, std::optional<unsigned int> address)
{
    // Unlike fail(), only logs: no workerException is emitted and facts_.failure is not set,
    // though the cause is still recorded.
    emit workerLog(text);
    noteCause(cause ? cause : code, address);
    return code;
}

// Recorded for the report and named in the run log, after the operator's text.
void DownloadWorker::noteCause(int cause, std::optional<unsigned int> address)
{
    facts_.cause = DownloadRunCause{cause, ErrorText(cause), address};
    QString line = QStringLiteral("Cause: error %1 (%2)").arg(cause).arg(facts_.cause.text);
    if (address)
        line += QStringLiteral(" at 0x%1").arg(*address, 8, 16, QLatin1Char('0'));
    emit workerLog(line);
}

// ---------------------------------------------------------------------------
// Open Port, set-up, RAMRUN

int DownloadWorker::openPort()
{
    reportStep(StepOpenPort);
    emit workerLog(QStringLiteral("Open port %1").arg(portName));
    QString why;
    std::unique_ptr<TargetConnection> connection(CreateTargetConnection(portName, &why));
    if (!connection)
        connection.reset(CreateTargetConnection(portName, &why));
    if (!connection)
        return fail(QStringLiteral("Failed to open port: %1").arg(why), TARGET_ERR_NO_DEVICE);
    {
        // Handed over under the lock that onStop() takes to interrupt it; a
        // stop that came while the port opened interrupts it at once.
        QMutexLocker lock(&jobLock_);
        run_->connection = std::move(connection);
        if (stopDuringRun_.load())
            run_->connection->interrupt();
    }
    // From here a failed run also flashes the failure lamp in finish().
    facts_.portOpened = true;
    run_->chip = std::make_unique<ChipInfo>(run_->connection.get());
    const int r = run_->chip->hostPrepareRamRun(false, inputs.firmware == nullptr);
    // The operator needs a reason here as everywhere else.
    return r < 0 ? failWithCode(QStringLiteral("Failed to enter the boot monitor"), r) : 0;
}

void DownloadWorker::setUp()
{
    run_->chip->clearCache();
    QMutexLocker lock(&jobLock_);
    // Created on the worker thread, so it has no parent in the worker's thread;
    // the run's objects own it.
    run_->programmer = std::make_unique<FlashProgram>(run_->connection.get(), run_->chip.get());
    run_->programmer->setWaitEventTimeout(static_cast<unsigned int>(settings->waitEventTimeout));
    run_->programmer->setSkipUnchanged(settings->skipUnchanged);
    // Direct: progress goes out from the worker thread, in order with the steps.
    connect(run_->programmer.get(), &FlashProgram::programProgress, this, &DownloadWorker::programProgress,
            Qt::DirectConnection);
}

int DownloadWorker::ramRun()
{
    // The programmer is built on the chip and connection that Open Port created, before the RAMRUN
    // step is reported.
    setUp();
    reportStep(StepRamRun);
    emit workerLog(QStringLiteral("Download ramrun ..."));
    int r;
    unsigned int id = 0;
    // The order matters: the layout's flash model and the chip id both choose the ram-run file,
    // and the factory block is read through the started programmer. The first failure ends the
    // step.
    if ((r = loadFlashLayout()) < 0 || (r = checkChip(id)) < 0 || (r = startProgrammer(id)) < 0 ||
        (r = loadFactoryBlock()) < 0)
        return r;
    // The identity check sees facts_.before, which keeps its default value when the factory block
    // could not be read.
    return checkIdentity();
}

int DownloadWorker::checkIdentity()
{
    if (!identityCheck_)
        return 0;
    // An empty refusal lets the run go on; any text fails it with that text and marks the run
    // refused.
    const QString refusal = identityCheck_(facts_.before);
    if (refusal.isEmpty())
        return 0;
    facts_.refused = true;
    return fail(refusal, DOWNLOAD_ERR_FAILED);
}

int DownloadWorker::loadFlashLayout()
{
    if (inputs.firmware) {
        const LodHeader* header = inputs.firmware->getHeader();
        // Ends the run without a failure text of its own; finish() then records the code as the
        // cause.
        if (!header)
            return TARGET_ERR_NOT_SUPPORT;
        run_->flashInfo.loadFromLodHeader(*header);
    } else {
        // Without firmware, the layout is read from the device itself.
        const int r = run_->flashInfo.loadFromTarget(run_->connection.get(), run_->chip.get());
        if (r != 0)
            return failWithCode(QStringLiteral("Failed to get flash info from device"), r);
    }
    FlashLayoutNeeds needs;
    needs.calibration = inputs.cfp != nullptr;
    // Calibration space is needed only when audio data is written, the whole flash only when a
    // download build rewrites it.
    needs.wholeFlash = inputs.firmware && settings->mode == ToolSettings::DownloadMode;
    QString failure;
    const int r = CheckFlashLayout(run_->flashInfo, needs, &failure);
    return r < 0 ? fail(failure, r) : 0;
}

int DownloadWorker::checkChip(unsigned int& id)
{
    const int r = run_->chip->getChipId(id);
    if (r != 0)
        return failWithCode(QStringLiteral("Unable to get chip ID"), r);
    facts_.chipId = id;
    if (!ChipInfo::IsChipIdSupported(id))
        return fail(QStringLiteral("Unsupported chip"), TARGET_ERR_CHIP_NOT_SUPPORTED);
    // Over USB the chip's family must also support a USB ram-run.
    if ((run_->connection->connectionMode() & CONNECTION_USB) && !FindChipFamily(id)->usbRamrun)
        return fail(QStringLiteral("This version not support USB mode"), TARGET_ERR_NOT_SUPPORT);
    return 0;
}

int DownloadWorker::startProgrammer(unsigned int id)
{
    QString name = ChipInfo::RamrunFname(run_->connection->connectionMode(), id, run_->flashInfo.model);
    if (name.isEmpty())
        return fail(QStringLiteral("Unable to determine ramrun lod file name"), TARGET_ERR_NOT_SUPPORT);
    if (!ramrunDir_.isEmpty())
        name = QDir(ramrunDir_).filePath(QFileInfo(name).fileName());
    if (!QFileInfo(name).isFile())
        return fail(QStringLiteral("Ramrun lod file %1 not exist").arg(name), TARGET_ERR_NOT_SUPPORT);
    LodData ramrun;
    if (!ramrun.load(name))
        return fail(QStringLiteral("Unable to load ramrun lod file %1").arg(name), TARGET_ERR_NOT_SUPPORT);

    RamRun loader;
    loader.init(run_->chip.get(), &ramrun, run_->connection.get());
    int r = loader.run();
    if (r != 0)
        return failWithCode(QStringLiteral("Download ramrun lod failed"), r);
    // Confirms the loaded programmer answers before any flash operation uses it.
    r = run_->programmer->checkStart();
    // A programmer built for another flash model usually never starts: the
    // operator needs the file and the model that chose it.
    if (r != 0)
        return fail(QStringLiteral("Flash programmer not started: %1 (ram-run file %2, chosen for flash model %3)")
                        .arg(ErrorText(r), name, QString::fromStdString(run_->flashInfo.model)),
                    r);
    return 0;
}

int DownloadWorker::loadFactoryBlock()
{
    run_->factorySet.reset(CreateFactorySet(run_->flashInfo, run_->connection.get(), run_->chip.get()));
    if (!run_->factorySet)
        return fail(StationFileProblem(), DOWNLOAD_ERR_FAILED);
    const int r = run_->factorySet->loadFromTarget(run_->programmer.get());
    if (r == 0)
        facts_.before = ReadFactoryIdentity(*run_->factorySet);
    const bool stationsNeeded = !settings->checkStation.isEmpty() || !settings->currentStation.isEmpty();
    // A failed read is tolerated unless a phase check with a station to check or write needs the
    // block and the block is not about to be reinitialized; facts_.before then keeps its default
    // value.
    if (r != 0 && settings->isPhaseCheck && !settings->initFactData && stationsNeeded)
        return failWithCode(QStringLiteral("Failed to read factory data from device"), r);
    return 0;
}

// ---------------------------------------------------------------------------
// Check Flags

int DownloadWorker::checkFlags()
{
    // With factory data to be reinitialized, neither calibration nor stations are checked.
    if (settings->initFactData)
        return 0;
    reportStep(StepCheckFlags);
    emit workerLog(QStringLiteral("Check flags ..."));
    const int r = checkRfCalibration();
    // A failed RF calibration check skips the station check.
    return r < 0 ? r : checkStationFlags();
}

bool DownloadWorker::holdsValidRfCalibration()
{
    const FlashInfo& layout = run_->flashInfo;
    // Any failure below only makes the answer false; nothing is reported.
    if (layout.calibRfBase == FlashInfo::UNKNOWN)
        return false;
    std::unique_ptr<Caliberation> calib(
        CalibCreateByFlash(run_->connection.get(), run_->chip.get(), layout.calibRfBase));
    int flag = 0;
    return calib && calib->checkRfCalibFcs(run_->programmer.get(), &layout) == 0 &&
           calib->getRfCalibFlag(&layout, flag) == 0 && (static_cast<unsigned int>(flag) & RfCalibratedBit);
}

int DownloadWorker::checkRfCalibration()
{
    if (!settings->isCheckCalib)
        return 0;
    std::unique_ptr<Caliberation> calib(
        CalibCreateByFlash(run_->connection.get(), run_->chip.get(), run_->flashInfo.calibRfBase));
    if (!calib)
        return fail(QStringLiteral("Failed to check calib"), DOWNLOAD_ERR_FAILED);
    int r = calib->checkRfCalibFcs(run_->programmer.get(), &run_->flashInfo);
    if (r != 0)
        return failWithCode(QStringLiteral("Check RF calib CRC failed"), r);
    int flag = 0;
    r = calib->getRfCalibFlag(&run_->flashInfo, flag);
    if (r != 0)
        return failWithCode(QStringLiteral("Failed to get RF calib flag"), r);
    if (!(static_cast<unsigned int>(flag) & RfCalibratedBit))
        return failWithCode(QStringLiteral("Failed to get RF calib flag"), TARGET_ERR_FLAG_MISSING);
    return 0;
}

int DownloadWorker::checkStationFlags()
{
    if (!settings->isPhaseCheck || settings->checkStation.isEmpty())
        return 0;
    bool tested = false;
    bool passed = false;
    // The station must both be recorded as tested in the factory block and be marked passed.
    const int r = run_->factorySet->checkStation(settings->checkStation, tested, passed);
    if (r != 0)
        return fail(QStringLiteral("Failed to check station"), DOWNLOAD_ERR_FAILED, r);
    if (!tested)
        return fail(QStringLiteral("Missing station: %1").arg(settings->checkStation), DOWNLOAD_ERR_FAILED);
    if (!passed)
        return fail(QStringLiteral("Failed station: %1").arg(settings->checkStation), DOWNLOAD_ERR_FAILED);
    return 0;
}

// ---------------------------------------------------------------------------
// GPS image

int DownloadWorker::initialImage()
{
    if (!settings->imageDnload)
        return 0;
    reportStep(StepInitialImage);
    unsigned int powerMode = 0;
    // A power-mode name that maps to no code fails the step before the device is touched.
    if (!ToolSettings::ImagePowerModeCode(settings->imagePowerMode, powerMode))
        return fail(QStringLiteral("Invalid power mode!"), DOWNLOAD_ERR_FAILED);
    // Announces the size of settings->imageData, the same data the next three steps send, verify
    // and program.
    const int r = run_->programmer->imageInitial(static_cast<unsigned int>(settings->imageUartID),
                                                 static_cast<unsigned int>(settings->imageData.size()),
                                                 settings->imageClockOut, powerMode);
    if (r != 0)
        return logFailure(QStringLiteral("Image initial failed!"), DOWNLOAD_ERR_FAILED, r);
    emit workerLog(QStringLiteral("Initial Image done..."));
    return 0;
}

int DownloadWorker::sendImageData()
{
    if (!settings->imageDnload)
        return 0;
    reportStep(StepSendImageData);
    const int r = run_->programmer->imageSendData(settings->imageData, GpsSendDataLimitMs);
    if (r != 0)
        return logFailure(QStringLiteral("Image send data failed!"), DOWNLOAD_ERR_FAILED, r);
    emit workerLog(QStringLiteral("Send data done..."));
    return 0;
}

int DownloadWorker::verifyImage()
{
    if (!settings->imageDnload)
        return 0;
    reportStep(StepVerifyImage);
    const int r = run_->programmer->imageVerify(settings->imageData);
    if (r != 0)
        return logFailure(QStringLiteral("Image verify failed!"), DOWNLOAD_ERR_FAILED, r);
    emit workerLog(QStringLiteral("Verify image done..."));
    return 0;
}

int DownloadWorker::programImage()
{
    if (!settings->imageDnload)
        return 0;
    reportStep(StepProgramImage);
    const int r = run_->programmer->imageProgram(GpsProgramLimitMs);
    if (r != 0)
        return logFailure(QStringLiteral("Image program failed!"), DOWNLOAD_ERR_FAILED, r);
    emit workerLog(QStringLiteral("Program Image done."));
    return 0;
}

// ---------------------------------------------------------------------------
// User data

int DownloadWorker::eraseUserData()
{
    // Erasing has no step of its own in the table and reports none.
    if (!settings->isEraseUser)
        return 0;
    emit workerLog(QStringLiteral("Begin to erase user data ..."));
    if (!run_->programmer)
        return logFailure(QStringLiteral("Programmer is nullptr!"), DOWNLOAD_ERR_FAILED);
    // Both the base and the size must be known from the layout.
    if (run_->flashInfo.userDataBase == FlashInfo::UNKNOWN || run_->flashInfo.userDataSize == FlashInfo::UNKNOWN)
        return logFailure(QStringLiteral("The address of user data is invalid!"), DOWNLOAD_ERR_FAILED);
    const unsigned int base = run_->flashInfo.userDataBase;
    const int r = run_->programmer->erase(base, run_->flashInfo.userDataSize);
    if (r != 0)
        return logFailure(QStringLiteral("Erase user data failed!"), DOWNLOAD_ERR_FAILED, r,
                          ChipInfo::flashPhysicalAddress(ChipInfo::flashOffset(base)));
    emit workerLog(QStringLiteral("Erase user data done!"));
    return 0;
}

// ---------------------------------------------------------------------------
// Program and Verify

int DownloadWorker::programFirmware()
{
    if (!inputs.firmware)
        return 0;
    reportStep(StepProgram);
    emit workerLog(QStringLiteral("Program ..."));
    // Built or fetched once and kept in run_->image for the verify and retry steps.
    const int built = plannedImage(run_->image);
    if (built < 0)
        return built;
    // The download build rewrites the whole flash: a reworked, calibrated
    // module loses its calibration, which the operator must hear of.
    const bool calibrated = settings->mode == ToolSettings::DownloadMode && holdsValidRfCalibration();
    const int r = run_->programmer->program(*run_->image);
    if (r != 0)
        return failWithCode(QStringLiteral("Program failed"), r, failedFlashAddress());
    facts_.bytesProgrammed = run_->image->image().dataSize();
    const ProgramCounts counts = run_->programmer->lastProgramCounts();
    facts_.blocks = counts.chunks;
    facts_.blocksUnchanged = counts.unchanged;
    if (settings->skipUnchanged)
        emit workerLog(QStringLiteral("Program ... %1 of %2 blocks unchanged").arg(counts.unchanged).arg(counts.chunks));
    if (calibrated) {
        facts_.rfCalibrationErased = true;
        emit workerLog(QStringLiteral("RF calibration erased"));
    }
    return 0;
}

std::optional<unsigned int> DownloadWorker::failedFlashAddress() const
{
    const std::optional<unsigned int> offset = run_->programmer->lastFailedOffset();
    // The programmer's failing offset mapped to a physical flash address; no address when it knows
    // no offset.
    return offset ? std::optional<unsigned int>(ChipInfo::flashPhysicalAddress(*offset)) : std::nullopt;
}

int DownloadWorker::plannedImage(std::shared_ptr<const PlannedImage>& image)
{
    const bool upgrade = settings->mode == ToolSettings::UpgradeMode;
    // The builder runs only when no image is cached; merging follows only a successful build.
    const FlashImageCache::Builder build = [this, upgrade](LodData& lod) {
        const int r = upgrade ? buildUpgradeImage(lod) : buildDownloadImage(lod);
        if (r >= 0)
            lod.mergeForFlash();
        return r;
    };
    if (!inputs.flashImages)
        return FlashImageCache::Make(build, image);
    // Everything the image depends on besides the firmware, which the cache belongs to.
    const FlashInfo& layout = run_->flashInfo;
    // Two runs whose mode, flash size, factory-reinit setting and factory area agree share one
    // built image.
    const QString key = QStringLiteral("%1 %2 %3 %4 %5")
                            .arg(upgrade)
                            .arg(layout.flashSize)
                            .arg(settings->initFactData)
                            .arg(layout.factSettingsBase)
                            .arg(layout.factSettingsSize);
    return inputs.flashImages->find(key, build, image);
}

int DownloadWorker::buildUpgradeImage(LodData& image)
{
    // An upgrade image is the firmware's packets as they are, plus an erased factory area when
    // factory data is reinitialized.
    for (const LodPacket* packet : inputs.firmware->packets())
        image.addPacket(new LodPacket(*packet));
    if (settings->initFactData)
        image.addPacket(ErasedPacket(ChipInfo::flashPhysicalAddress(run_->flashInfo.factSettingsBase),
                                     run_->flashInfo.factSettingsSize));
    return 0;
}

int DownloadWorker::buildDownloadImage(LodData& image)
{
    // One packet covering the whole flash, erased, from the flash base; each firmware packet is
    // copied in at its offset.
    auto whole = std::unique_ptr<LodPacket>(ErasedPacket(ChipInfo::FLASH_BASE_ADDRESS(), run_->flashInfo.flashSize));
    auto* bytes = reinterpret_cast<unsigned char*>(whole->data.data());
    for (const LodPacket* packet : inputs.firmware->packets()) {
        const unsigned int offset = ChipInfo::flashOffset(packet->baseAddress);
        // Summed in 64 bits so the end cannot wrap. Example: flash size 0x400000, offset 0x3FF000,
        // size 0x2000 gives 0x401000, which fails with TARGET_ERR_PARAM at the packet's address.
        const unsigned long long end = static_cast<unsigned long long>(offset) + packet->size();
        if (end > run_->flashInfo.flashSize) {
            noteCause(TARGET_ERR_PARAM, packet->baseAddress);
            return DOWNLOAD_ERR_FAILED;
        }
        memcpy(bytes + offset, packet->data.constData(), packet->size());
    }
    image.addPacket(whole.release());
    return 0;
}

int DownloadWorker::verifyFirmware()
{
    if (!inputs.firmware)
        return 0;
    reportStep(StepVerify);
    emit workerLog(QStringLiteral("Verify ..."));
    // Verifying compares against the image the program step built.
    if (!run_->image)
        return failWithCode(QStringLiteral("Verify failed"), TARGET_ERR_NULL_POINTER);
    const int r = run_->programmer->verify(*run_->image, true, true);
    if (r != 0)
        return failWithCode(QStringLiteral("Verify failed"), r, failedFlashAddress());
    return 0;
}

// ---------------------------------------------------------------------------
// Audio data and factory data

int DownloadWorker::writeAudioData()
{
    if (!inputs.cfp)
        return 0;
    reportStep(StepAudioData);
    emit workerLog(QStringLiteral("Audio data ..."));
    std::unique_ptr<Caliberation> calib(Calib27Create(run_->connection.get(), run_->chip.get()));
    if (!calib)
        return fail(QStringLiteral("Failed to check calib"), DOWNLOAD_ERR_FAILED);
    std::unique_ptr<LodPacket> area(
        ErasedPacket(ChipInfo::flashPhysicalAddress(run_->flashInfo.calibBase), run_->flashInfo.calibSize));
    for (LodPacket* packet : inputs.cfp->packets()) {
        // A packet the area cannot take fails the step, naming its address and size.
        if (!area->copyData(packet))
            return fail(QStringLiteral("Invalid CFP packet at 0x%1 size %2")
                            .arg(packet->baseAddress, 0, 16)
                            .arg(packet->size()),
                        DOWNLOAD_ERR_FAILED, TARGET_ERR_PARAM, packet->baseAddress);
    }
    const int r = calib->writeCalibration(run_->programmer.get(), &run_->flashInfo,
                                          reinterpret_cast<const unsigned char*>(area->data.constData()));
    if (r != 0)
        return failWithCode(QStringLiteral("Failed to burn audio data"), r);
    return 0;
}

int DownloadWorker::initFactoryData()
{
    if (!settings->initFactData)
        return 0;
    reportStep(StepInitFactoryData);
    emit workerLog(QStringLiteral("Init factory data ..."));
    // Only changes the block in memory and marks it dirty; the device is written in Update Factory
    // Data.
    run_->factorySet->initFactoryInfo();
    run_->factoryDirty = true;
    return 0;
}

int DownloadWorker::writeSerialNumbers()
{
    // Only download builds write serial numbers, and only the ones the settings select.
    if (settings->mode != ToolSettings::DownloadMode || (!settings->writeMBSN && !settings->writePSN))
        return 0;
    reportStep(StepWriteSn);
    if (settings->writeMBSN) {
        if (mbsn.isEmpty())
            return fail(QStringLiteral("WriteSN Failed: MBSN cann't be empty!"), DOWNLOAD_ERR_FAILED);
        const int r = run_->factorySet->setMBSN(mbsn.toStdString());
        if (r != 0)
            return fail(QStringLiteral("WriteSN Failed: set MBSN failed!"), DOWNLOAD_ERR_FAILED, r);
    }
    if (settings->writePSN) {
        if (psn.isEmpty())
            return fail(QStringLiteral("WriteSN Failed: PSN cann't be empty!"), DOWNLOAD_ERR_FAILED);
        const int r = run_->factorySet->setPSN(psn.toStdString());
        if (r != 0)
            return fail(QStringLiteral("WriteSN Failed: set PSN failed!"), DOWNLOAD_ERR_FAILED, r);
    }
    // Cleared only after both were set, so a failed write leaves them in place.
    mbsn.clear();
    psn.clear();
    return 0;
}

int DownloadWorker::writeStationFlag()
{
    if (!settings->isPhaseCheck || settings->currentStation.isEmpty())
        return 0;
    reportStep(StepWriteFlags);
    emit workerLog(QStringLiteral("Write flag ..."));
    const int r = run_->factorySet->setStationFlag(settings->currentStation, true);
    // Only negative results fail the step.
    if (r < 0)
        return failWithCode(QStringLiteral("Failed to write flag of station %1").arg(settings->currentStation), r);
    run_->factoryDirty = true;
    return 0;
}

int DownloadWorker::updateFactoryData()
{
    // With no change to the block, nothing is written and facts_.after stays the identity read
    // before.
    if (!run_->factoryDirty)
        return 0;
    reportStep(StepUpdateFactoryData);
    const int r = run_->factorySet->storeToTarget(run_->programmer.get());
    if (r != 0)
        return fail(QStringLiteral("Failed to update factory data"), DOWNLOAD_ERR_FAILED, r,
                    ChipInfo::flashPhysicalAddress(ChipInfo::flashOffset(run_->flashInfo.factSettingsBase)));
    run_->factoryStored = true;
    // The identity after the run is read from the block just stored.
    facts_.after = ReadFactoryIdentity(*run_->factorySet);
    return 0;
}

int DownloadWorker::powerOff()
{
    if (!settings->PowerOff)
        return 0;
    // Waits PowerOffDelayMs before shutting the chip down.
    QThread::msleep(PowerOffDelayMs);
    const int r = run_->programmer->shutDownChip();
    if (r != 0)
        return fail(QStringLiteral("Power off failed!"), DOWNLOAD_ERR_FAILED, r);
    emit workerLog(QStringLiteral("It's power off."));
    return 0;
}

void DownloadWorker::closePort()
{
    emit workerLog(QStringLiteral("Close port %1").arg(portName));
    std::unique_ptr<RunObjects> ended;
    {
        QMutexLocker lock(&jobLock_);
        // Taken out under jobLock_ and destroyed when `ended` leaves scope, outside the lock,
        // members in reverse order.
        ended = std::move(run_);
    }
    // Destroyed out of the lock: closing a connection may take a while, and
    // onStop() no longer reaches the programmer.
}
