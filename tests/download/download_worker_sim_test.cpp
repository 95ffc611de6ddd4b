// The download worker's production run against a simulated module on a real
// pseudo-terminal: which steps run in each build, what the flash holds
// afterwards, the failures and their texts, the program-verify retry, and
// cancellation.

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "download/download_worker.h"
#include "download/tool_settings.h"
#include "factory/factory_block.h"
#include "image/chip_info.h"
#include "image/flash_programmer_protocol.h"
#include "link/memory_access.h"
#include "link/packet_parser.h"
#include "link/target_error.h"
#include "sim/chip/flash_layout.h"
#include "sim/sim_module.h"
#include "tests/factory/station_list.h"
#include "tools/sample_data.h"

namespace {

using W = DownloadWorker;

using Bytes = std::vector<std::uint8_t>;

// The one flash size that the module, the layout and the sample images all use, so their offsets
// agree.
constexpr std::uint32_t FlashSize = 256 * 1024;
// Station order: a station's index is its bit in the factory block's tested and passed masks, e.g.
// FINAL at index 2 gives 1 << 2.
const QStringList kStations = {"SMT", "CAL", "FINAL"};

// Whether the fixture lamp was lit: the lamp traces "PortFlashLed 1" when it does.
std::atomic<bool> ledLit{false};

// Installed as the Qt message handler in SetUp; it does not pass messages on to the previous
// handler, so they are not printed while a test runs.
void WatchLed(QtMsgType, const QMessageLogContext&, const QString& message)
{
    if (message.contains(QLatin1String("PortFlashLed 1")))
        ledLit.store(true);
}

// What one run sent out, collected on the worker thread.
struct RunRecord {
    // Every workerStep value, in the order the worker reported them.
    QList<int> steps;
    QStringList logs;
    QStringList exceptions;
    QList<int> progress;
    // Stays -1 until workerFinished arrives.
    int finish = -1;

    // Counts exact matches only, not lines that merely contain the text.
    int count(const QString& line) const { return static_cast<int>(logs.count(line)); }
};

// A 96 KiB firmware inside the 256 KiB flash, which leaves room for the user-data and factory
// areas above it.
samples::SampleOptions SampleOptions()
{
    samples::SampleOptions options;
    options.flashSize = FlashSize;
    options.firmwareBytes = 96 * 1024;
    return options;
}

// The flash as the image leaves it: every packet's bytes over `base`.
Bytes Overlay(Bytes base, const LodData& image)
{
    // The low 24 bits of a packet's address give its flash offset, e.g. a packet at 0x08001000
    // lands at 0x1000; nothing checks the bounds, so every packet must lie inside base.
    for (const LodPacket* packet : image.packets()) {
        const std::uint32_t offset = packet->baseAddress & 0x00FFFFFF;
        std::memcpy(base.data() + offset, packet->data.constData(), packet->size());
    }
    return base;
}

Bytes Slice(const Bytes& all, std::uint32_t offset, std::uint32_t size)
{
    // A copy of bytes offset to offset + size.
    return Bytes(all.begin() + offset, all.begin() + offset + size);
}

std::uint32_t Word(const Bytes& bytes, std::uint32_t offset)
{
    // Reads four bytes at offset as a little-endian word.
    return LoadLe32(&bytes[offset]);
}

std::string Text(const Bytes& block, std::uint32_t offset)
{
    // Reads up to the first NUL from offset, so the block must hold a terminator after the text.
    return std::string(reinterpret_cast<const char*>(&block[offset]));
}

class DownloadWorkerSimTest : public ::testing::Test {
protected:
    // Clears the lamp flag of the previous test and keeps the previous handler for TearDown.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ledLit.store(false);
        previousHandler = qInstallMessageHandler(&WatchLed);
    }

    void TearDown() override
    {
        // The worker is destroyed first, while WatchLed is still the installed handler.
        worker.reset();
        qInstallMessageHandler(previousHandler);
    }

    // Starts the module and prepares settings and worker for `mode`.
    void start(int mode, vsim::ModuleOptions options = {})
    {
        // Overrides whatever size the caller passed, so module, layout and samples always match.
        options.flashSize = FlashSize;
        module = std::make_unique<vsim::Module>(options);
        std::string error;
        // start is a void helper with ASSERTs inside, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop the test when it fails.
        ASSERT_TRUE(module->start(&error)) << error;
        // Gives the area offsets (factory, user data, calibration) that the checks compare
        // against.
        layout = vsim::FlashLayout::forFlashSize(FlashSize);

        const QString ramrunDir = dir.filePath(QStringLiteral("ramrun"));
        ASSERT_TRUE(QDir().mkpath(ramrunDir));
        // The ram-run image is stored as host_8809_<flash model>_ramrun.lod; the
        // ProgrammerThatDoesNotStart case expects its failure to name that file and model.
        const auto ramrun = samples::MakeRamrun(options.chip, vsim::RAMRUN_LINK_HOST, SampleOptions());
        ASSERT_TRUE(ramrun->store(
            QDir(ramrunDir).filePath(QStringLiteral("host_8809_%1_ramrun.lod").arg(QString::fromStdString(options.flashModel)))));

        settings = std::make_unique<ToolSettings>(mode);
        // A serial link over the module's pseudo-terminal, never USB.
        settings->useCom = true;
        settings->useUsb = false;
        // A two-second event wait keeps failing waits short; the stop-in-wait test raises it to a
        // minute.
        settings->waitEventTimeout = 2000;

        worker = std::make_unique<DownloadWorker>();
        worker->setRamrunDir(ramrunDir);
        const PortLedTiming led = PortLedTiming::Unwired();
        worker->setLedTiming(led);
        // The module's pseudo-terminal; a case may overwrite it after start to use a port that
        // does not exist.
        worker->portName = QString::fromStdString(module->portPath());
        // Each start makes a new worker, so the recorder must be connected to that one.
        connectRecorder();
    }

    // Both images are built with the same options as the ram-run image; a test that calls neither
    // leaves them null, and the run then gets no firmware or CFP.
    void useFirmware() { firmware = samples::MakeFirmware(SampleOptions()); }
    void useCfp() { cfp = samples::MakeCfp(SampleOptions()); }

    // One production run, to its end.
    void runOnce()
    {
        // Built from the members as they are now, so a case's change to settings, firmware or cfp
        // takes effect here.
        DownloadInputs inputs;
        inputs.settings = settings.get();
        inputs.firmware = firmware.get();
        inputs.cfp = cfp.get();
        worker->init(settings.get(), inputs);
        worker->start();
        // The semaphore is released by the workerFinished handler; a minute without it fails the
        // test.
        ASSERT_TRUE(finished.tryAcquire(1, 60000)) << "the run did not finish";
        // Once run() has returned, a failure's (short) lamp included.
        worker->waitUntilIdle();
    }

    // Returns a copy under the lock, because the worker thread may still append while the test
    // reads.
    RunRecord record() const
    {
        QMutexLocker lock(&recordLock);
        return recorded;
    }

    // The hooks are cleared first because they capture locals of the test that set them, then the
    // record, then any spare permit is drained so that the next runOnce waits for a run that has
    // not finished yet.
    void clearRecord()
    {
        onStep = nullptr;
        onProgress = nullptr;
        QMutexLocker lock(&recordLock);
        recorded = RunRecord();
        finished.tryAcquire(finished.available());
    }

    // Only Command entries of the programmer log with this code, in log order.
    std::vector<vsim::ProgrammerLogEntry> commands(std::uint32_t code) const
    {
        std::vector<vsim::ProgrammerLogEntry> out;
        for (const auto& e : module->programmerLog())
            if (e.kind == vsim::ProgrammerLogEntry::Command && e.code == code)
                out.push_back(e);
        return out;
    }

    // The factory block as it now stands in the module's flash, at the start of the factory area.
    Bytes factoryBlock() const { return Slice(module->flash(), layout.factoryBase, factory_block::SIZE); }

    // The name the worker opened, which its "Open port" and "Close port" lines carry.
    QString port() const { return worker->portName; }

    QTemporaryDir dir;
    StationList stations{kStations};
    std::unique_ptr<vsim::Module> module;
    vsim::FlashLayout layout;
    std::unique_ptr<ToolSettings> settings;
    std::unique_ptr<LodData> firmware;
    std::unique_ptr<LodData> cfp;
    std::unique_ptr<DownloadWorker> worker;
    // Runs on the worker thread at every step report, before it is recorded.
    std::function<void(int)> onStep;
    // Runs on the worker thread at every progress report, before it is recorded.
    std::function<void(int)> onProgress;

private:
    // Every connection is direct, so the handlers run on the worker thread; that is why the record
    // is guarded by recordLock.
    void connectRecorder()
    {
        DownloadWorker* w = worker.get();
        const auto direct = Qt::DirectConnection;
        // The hook runs before the lock is taken, so a hook that blocks the worker does not block
        // record() on the test thread.
        QObject::connect(w, &DownloadWorker::workerStep, w, [this](int step) {
            if (onStep)
                onStep(step);
            QMutexLocker lock(&recordLock);
            recorded.steps << step;
        }, direct);
        QObject::connect(w, &DownloadWorker::workerProgress, w, [this](int percent) {
            if (onProgress)
                onProgress(percent);
            QMutexLocker lock(&recordLock);
            recorded.progress << percent;
        }, direct);
        QObject::connect(w, &DownloadWorker::workerLog, w, [this](const QString& text) {
            QMutexLocker lock(&recordLock);
            recorded.logs << text;
        }, direct);
        QObject::connect(w, &DownloadWorker::workerException, w, [this](const QString& text) {
            QMutexLocker lock(&recordLock);
            recorded.exceptions << text;
        }, direct);
        // The code is stored before the permit is released, so a thread that acquires the permit
        // sees the finish code.
        QObject::connect(w, &DownloadWorker::workerFinished, w, [this](int code) {
            {
                QMutexLocker lock(&recordLock);
                recorded.finish = code;
            }
            finished.release();
        }, direct);
    }

    QtMessageHandler previousHandler = nullptr;
    // Mutable so that the const record() can lock it.
    mutable QMutex recordLock;
    RunRecord recorded;
    QSemaphore finished; // one permit per finished run
};

// The library's text for a target error code, as the failure texts embed it.
QString ErrorText(int code)
{
    return QString::fromLatin1(TargetStrError(code));
}

// ---------------------------------------------------------------------------
// Download and upgrade builds

struct BuildCase {
    // One build: the steps and the log lines its run must produce.
    const char* name;
    int mode;
    bool initFactData;
    QList<int> steps;
    QStringList logs; // between "Open port" and "Close port"
};

class DownloadWorkerBuildTest : public DownloadWorkerSimTest, public ::testing::WithParamInterface<BuildCase> {};

// Compares the whole flash after the run with what the build is expected to leave.
TEST_P(DownloadWorkerBuildTest, RunsTheStepsOfItsBuildAndLeavesTheFlashAsTheBuildWrites)
{
    const BuildCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start(c.mode));
    // Whether the run erases the factory area and writes a new factory block.
    settings->initFactData = c.initFactData;
    useFirmware();
    // Something the firmware does not cover, in the user-data area.
    module->setFlash(layout.userDataBase, Bytes(4096, 0x5A));
    // Snapshot taken after that write, for the upgrade build's expectation.
    const Bytes before = module->flash();

    ASSERT_NO_FATAL_FAILURE(runOnce());

    const RunRecord r = record();
    // On failure the message shows every exception text.
    EXPECT_EQ(r.finish, DownloadWorker::FinishPassed) << r.exceptions.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(r.steps, c.steps);
    // The whole log between the port lines must match, in order, with nothing extra.
    QStringList logs = QStringList{QStringLiteral("Open port %1").arg(port())} + c.logs;
    logs << QStringLiteral("Close port %1").arg(port());
    EXPECT_EQ(r.logs, logs);
    ASSERT_FALSE(r.progress.isEmpty());
    EXPECT_EQ(r.progress.last(), 100) << "however few reports a row gets, the last says done";
    EXPECT_EQ(worker->lastRun().code, 0);
    EXPECT_GT(worker->lastRun().chipId, 0u);

    const Bytes after = module->flash();
    // Download: a blank flash with the firmware over it; upgrade: the earlier flash with the
    // firmware over it.
    Bytes expected = c.mode == ToolSettings::DownloadMode ? Overlay(Bytes(FlashSize, 0xFF), *firmware)
                                                          : Overlay(before, *firmware);
    if (c.initFactData) {
        // The factory area is erased; the block at its start is written anew.
        std::fill(expected.begin() + layout.factoryBase, expected.end(), 0xFF);
        const Bytes block = Slice(after, layout.factoryBase, factory_block::SIZE);
        EXPECT_EQ(Word(block, factory_block::MAGIC), factory_block::MAGIC_VALUE);
        EXPECT_EQ(Text(block, factory_block::STATION_NAMES + factory_block::STATION_NAME_SIZE), "CAL");
        std::copy(block.begin(), block.end(), expected.begin() + layout.factoryBase);
    }
    EXPECT_TRUE(after == expected) << "the flash differs from what the build writes";
    // The download build programs every byte of the flash; the upgrade build skips unchanged
    // blocks and programs fewer.
    if (c.mode == ToolSettings::DownloadMode)
        EXPECT_EQ(worker->lastRun().bytesProgrammed, FlashSize);
    else
        EXPECT_LT(worker->lastRun().bytesProgrammed, FlashSize);
}


// The download case also logs "RF calibration erased", since it writes over the default module's
// calibration.
INSTANTIATE_TEST_SUITE_P(
    Builds, DownloadWorkerBuildTest,
    ::testing::Values(
        BuildCase{"DownloadModeRewritesTheWholeFlash", ToolSettings::DownloadMode, true,
                  {W::StepOpenPort, W::StepRamRun, W::StepProgram, W::StepVerify, W::StepInitFactoryData,
                   W::StepUpdateFactoryData},
                  {"Download ramrun ...", "Program ...", "RF calibration erased", "Verify ...",
                   "Init factory data ..."}},
        BuildCase{"UpgradeModeChecksFlagsAndWritesOnlyTheFirmware", ToolSettings::UpgradeMode, false,
                  {W::StepOpenPort, W::StepRamRun, W::StepCheckFlags, W::StepProgram, W::StepVerify},
                  {"Download ramrun ...", "Check flags ...", "Program ...", "Program ... 0 of 1 blocks unchanged",
                   "Verify ..."}},
        // The simulated module's factory area is blank already: that block is not written.
        BuildCase{"UpgradeModeWithFactoryInitErasesTheFactoryArea", ToolSettings::UpgradeMode, true,
                  {W::StepOpenPort, W::StepRamRun, W::StepProgram, W::StepVerify, W::StepInitFactoryData,
                   W::StepUpdateFactoryData},
                  {"Download ramrun ...", "Program ...", "Program ... 1 of 2 blocks unchanged", "Verify ...",
                   "Init factory data ..."}}),
    [](const auto& info) { return std::string(info.param.name); });

// The download build rewrites the whole flash; a module that held a valid RF
// calibration loses it, and the run says so.
struct CalibrationLossCase {
    const char* name;
    std::uint32_t layoutVersion; // 0: no calibration in flash
    // Compared against 0x80000000 and 0x7FFFFFFF: a layout without bit 31 of the flag counts as no
    // valid calibration.
    std::uint32_t flag;
    // Whether the run must log the loss and report rfCalibrationErased.
    bool erased;
};

void PrintTo(const CalibrationLossCase& c, std::ostream* out)
{
    *out << c.name;
}

class DownloadWorkerCalibrationLossTest : public DownloadWorkerSimTest,
                                          public ::testing::WithParamInterface<CalibrationLossCase> {};

// Only the combination of a layout version and a flag with bit 31 yields a loss.
TEST_P(DownloadWorkerCalibrationLossTest, SaysWhenAValidRfCalibrationIsProgrammedOver)
{
    const CalibrationLossCase& c = GetParam();
    vsim::ModuleOptions options;
    options.calibration.layoutVersion = c.layoutVersion;
    options.calibration.flag = c.flag;
    ASSERT_NO_FATAL_FAILURE(start(ToolSettings::DownloadMode, options));
    useFirmware();

    ASSERT_NO_FATAL_FAILURE(runOnce());

    const RunRecord r = record();
    EXPECT_EQ(r.finish, DownloadWorker::FinishPassed) << r.exceptions.join(QLatin1Char('\n')).toStdString();
    // Logged exactly once when the calibration was valid, never otherwise.
    EXPECT_EQ(r.count(QStringLiteral("RF calibration erased")), c.erased ? 1 : 0);
    EXPECT_EQ(worker->lastRun().rfCalibrationErased, c.erased);
}

// Each case changes one of the two conditions for a valid calibration.
INSTANTIATE_TEST_SUITE_P(
    Calibrations, DownloadWorkerCalibrationLossTest,
    ::testing::Values(CalibrationLossCase{"CalibratedModule", 0x0207, 0x80000000, true},
                      CalibrationLossCase{"ModuleWithoutCalibration", 0, 0x80000000, false},
                      CalibrationLossCase{"CalibrationWithoutItsFlag", 0x0207, 0x7FFFFFFF, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Early failures

// What an early-failure case changes before its run.
struct RunInputs {
    // References into the fixture, so a case's change can reset or replace firmware and CFP before
    // runOnce reads them.
    ToolSettings& settings;
    std::unique_ptr<LodData>& firmware; // the sample firmware, loaded
    std::unique_ptr<LodData>& cfp;      // none
};

struct EarlyFailureCase {
    const char* name;
    const char* port;  // null: the module's
    const char* fault; // null: none
    QString text;      // the failure text starts with this
    // The exact step reports up to the failure.
    QList<int> steps;
    bool lamp;         // a port that did not open has no lamp to light
    QString names = {}; // and names this further on
    // Null: the sample firmware alone, without a CFP.
    void (*change)(RunInputs&) = nullptr;
    bool wholeText = false;             // the failure text is `text` and nothing more
    std::optional<int> code = {};       // the run's code, when the case fixes it
    std::vector<std::uint32_t> untaken = {}; // programmer commands the run never reached
};

// A failing case names itself rather than dumping its bytes.
void PrintTo(const EarlyFailureCase& c, std::ostream* out)
{
    *out << c.name;
}

class DownloadWorkerEarlyFailureTest : public DownloadWorkerSimTest,
                                       public ::testing::WithParamInterface<EarlyFailureCase> {};

// Every case must end with exactly one failure text, which lastRun().failure repeats.
TEST_P(DownloadWorkerEarlyFailureTest, EndsTheRunWithAReasonAndLightsTheLampOfAnOpenedPort)
{
    const EarlyFailureCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start(ToolSettings::DownloadMode));
    // Replaces the module's port after start, so the worker tries to open that name.
    if (c.port)
        worker->portName = QString::fromLatin1(c.port);
    if (c.fault) {
        // The fault spec must be one the module accepts, or the case stops here.
        ASSERT_TRUE(module->addFault(c.fault));
    }
    useFirmware();
    if (c.change) {
        // Built only here, because it refers to the fixture's members.
        RunInputs inputs{*settings, firmware, cfp};
        c.change(inputs);
    }

    ASSERT_NO_FATAL_FAILURE(runOnce());

    const RunRecord r = record();
    EXPECT_EQ(r.finish, DownloadWorker::FinishFailed);
    ASSERT_EQ(r.exceptions.size(), 1);
    // Prefix match by default, since the rest of many texts comes from the system or the library.
    EXPECT_TRUE(c.wholeText ? r.exceptions[0] == c.text : r.exceptions[0].startsWith(c.text))
        << r.exceptions[0].toStdString();
    // With names left empty this check holds for any text.
    EXPECT_TRUE(r.exceptions[0].contains(c.names)) << r.exceptions[0].toStdString();
    EXPECT_EQ(worker->lastRun().failure, r.exceptions[0]);
    if (c.code) {
        EXPECT_EQ(worker->lastRun().code, *c.code);
    }
    EXPECT_EQ(r.steps, c.steps);
    // Even a port that never opened ends the log with "Close port".
    EXPECT_EQ(r.logs.last(), QStringLiteral("Close port %1").arg(port()));
    // The lamp lights only on a port that opened.
    EXPECT_EQ(ledLit.load(), c.lamp);
    // Each listed programmer command must be absent from the programmer log.
    for (const std::uint32_t command : c.untaken)
        EXPECT_TRUE(commands(command).empty()) << "programmer command " << command;
}

// A CFP packet here ends inside the factory block rather than in the calibration area.
std::uint32_t CfpPastTheArea()
{
    // Eight bytes below the factory base: a 16-byte packet here covers eight bytes of the
    // calibration area and eight of the factory block.
    return samples::FlashImageBase + vsim::FlashLayout::forFlashSize(FlashSize).factoryBase - 8;
}

// Gtest names each instance after the case's name field.
INSTANTIATE_TEST_SUITE_P(
    EarlyFailures, DownloadWorkerEarlyFailureTest,
    ::testing::Values(
        EarlyFailureCase{"PortThatDoesNotOpen", "/dev/vossel-no-such-port", nullptr,
                         "Failed to open port: No such file or directory", {W::StepOpenPort}, false},
        EarlyFailureCase{"ComNameWithoutItsDirectory", "COM977", nullptr,
                         "Failed to open port: No such file or directory: COM977 is no entry of the VOSSEL_PORT_DIRS "
                         "directories",
                         {W::StepOpenPort}, false},
        EarlyFailureCase{"MonitorThatDoesNotAnswer", nullptr, "h2p-silent", "Failed to enter the boot monitor: ",
                         {W::StepOpenPort}, true},
        // A programmer built for another flash model: the file and the model that chose it.
        EarlyFailureCase{"ProgrammerThatDoesNotStart", nullptr, "start:fail", "Flash programmer not started: ",
                         {W::StepOpenPort, W::StepRamRun}, true, "_ramrun.lod, chosen for flash model "},
        EarlyFailureCase{"GpsPowerModeOutOfRange", nullptr, nullptr, "Invalid power mode!",
                         {W::StepOpenPort, W::StepRamRun, W::StepInitialImage}, true, {},
                         [](RunInputs& in) {
                             // Without firmware, only the GPS image is sent; power mode 5 passes
                             // the settings into the run and the worker refuses it at the Initial
                             // Image step, before the command is sent.
                             in.firmware.reset();
                             in.settings.imageDnload = true;
                             in.settings.imagePowerMode = 5;
                             in.settings.imageData = samples::MakeGpsImage(SampleOptions());
                         },
                         true, DownloadWorker::DOWNLOAD_ERR_FAILED, {FPC_CMD_IMAGE_INITIAL}},
        EarlyFailureCase{"CfpPacketOutsideTheCalibrationArea", nullptr, nullptr,
                         QStringLiteral("Invalid CFP packet at 0x%1 size 16").arg(CfpPastTheArea(), 0, 16),
                         {W::StepOpenPort, W::StepRamRun, W::StepAudioData}, true, {},
                         [](RunInputs& in) {
                             // CFP only, with a single packet built here.
                             in.firmware.reset();
                             in.cfp = std::make_unique<LodData>();
                             auto* packet = new LodPacket(CfpPastTheArea());
                             // Four words, the 16 bytes the expected text names.
                             packet->data.fill(0x12345678u, 4);
                             in.cfp->addPacket(packet);
                         },
                         true, {}, {FPC_CMD_FACT_WRITE}},
        // A later key wins: the header claims a 1 GiB flash.
        EarlyFailureCase{"FlashSizeBeyondTheFlashWindow", nullptr, nullptr, "Flash layout does not fit the flash window",
                         {W::StepOpenPort, W::StepRamRun}, true, {},
                         [](RunInputs& in) {
                             // Added after the existing FLASH_SIZE key; the run fails at RAMRUN
                             // with TARGET_ERR_NOT_SUPPORT and goes no further.
                             in.firmware->getHeader()->insertField(QStringLiteral("FLASH_SIZE"),
                                                                   QStringLiteral("0x40000000"));
                         },
                         true, TARGET_ERR_NOT_SUPPORT},
        // The lookup is exact: a name the station file does not list, also one that
        // differs in case only, leaves no flag to write, and the run must not pass.
        EarlyFailureCase{"StationTheStationFileDoesNotList", nullptr, nullptr,
                         QStringLiteral("Failed to write flag of station final: %1")
                             .arg(QString::fromLatin1(TargetStrError(TARGET_ERR_UNKNOWN_STATION))),
                         {W::StepOpenPort, W::StepRamRun, W::StepInitFactoryData, W::StepWriteFlags}, true, {},
                         [](RunInputs& in) {
                             // No firmware, so the run goes straight from RAMRUN to the factory
                             // data steps.
                             in.firmware.reset();
                             in.settings.isPhaseCheck = true;
                             // Lower case, while the station list holds "FINAL".
                             in.settings.currentStation = QStringLiteral("final");
                         },
                         true, TARGET_ERR_UNKNOWN_STATION, {FPC_CMD_FACT_WRITE}}),
    [](const auto& info) { return std::string(info.param.name); });

// A debug-host server that goes away in the middle of the run: the run ends at
// once instead of timing out request after request, and its failure says why.
TEST_F(DownloadWorkerSimTest, AServerThatClosesTheConnectionIsNamedInTheFailure)
{
    vsim::ModuleOptions options;
    // A TCP port option puts the module behind a debug-host server instead of the pseudo-terminal.
    options.tcpPort = 0;
    ASSERT_NO_FATAL_FAILURE(start(ToolSettings::DownloadMode, options));
    // The server vanishes after 60000 bytes, which is within the 96 KiB firmware transfer.
    ASSERT_TRUE(module->addFault("unplug:after-bytes=60000"));
    useFirmware();

    ASSERT_NO_FATAL_FAILURE(runOnce());

    const RunRecord r = record();
    EXPECT_EQ(r.finish, DownloadWorker::FinishFailed);
    ASSERT_EQ(r.exceptions.size(), 1);
    EXPECT_TRUE(r.exceptions[0].endsWith(QStringLiteral("(the debug-host server closed the connection)")))
        << r.exceptions[0].toStdString();
    // The failure must name the closed connection, not a timeout of a request.
    EXPECT_FALSE(r.exceptions[0].contains(ErrorText(TARGET_ERR_TIMEOUT))) << r.exceptions[0].toStdString();
    EXPECT_EQ(worker->lastRun().failure, r.exceptions[0]);
}

// ---------------------------------------------------------------------------
// GPS image

// The four words of the image initial command, as they went over the wire.
std::vector<std::uint32_t> ImageInitialWords(const vsim::Module& module, std::uint32_t ramAddress)
{
    // Replays every byte the module received through an escaped-mode parser to find the command's
    // parameter words on the wire.
    PacketParser parser;
    parser.setMode(PARSER_MODE_ESCAPED);
    const Bytes received = module.wireReceived();
    parser.feed(received.data(), static_cast<int>(received.size()));
    std::vector<std::uint32_t> words;
    while (parser.hasPacket()) {
        // A 26-byte frame: ten bytes of framing around the sixteen data bytes; flow ID and command
        // sit at 3 and 4, the RAM address at 5, the words from 9.
        const std::vector<unsigned char> frame = parser.takePacket();
        // The data pieces go into the same buffer later; the four words come first.
        if (frame.size() == 10 + 16 && frame[3] == FRAME_FLOW_ID_MEMORY && frame[4] == CMD_WRITE32 &&
            LoadLe32(&frame[5]) == ramAddress) {
            for (int i = 0; i < 4; ++i)
                words.push_back(LoadLe32(&frame[9 + 4 * i]));
            // Only the first matching write; with no match the result is empty and the caller's
            // size check fails.
            break;
        }
    }
    return words;
}

struct GpsCase {
    const char* name;
    int powerMode;
    // The fourth word the command must carry for powerMode.
    std::uint32_t sent;
};

class DownloadWorkerGpsTest : public DownloadWorkerSimTest, public ::testing::WithParamInterface<GpsCase> {};

TEST_P(DownloadWorkerGpsTest, GpsOnlyWritesTheImageAndNothingElse)
{
    const GpsCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start(ToolSettings::DownloadMode));
    settings->gsmDnload = false;
    settings->imageDnload = true;
    settings->imagePowerMode = c.powerMode;
    // The checks below expect the first word to be 2 and the third to be 1, the values set here
    // for the UART ID and clock out.
    settings->imageUartID = 2;
    settings->imageClockOut = true;
    settings->imageData = samples::MakeGpsImage(SampleOptions());
    // Power-off is asked for, yet the GPS-only run must neither log it nor send the shutdown
    // command.
    settings->PowerOff = true;
    useFirmware(); // loaded, but the GSM download is off

    ASSERT_NO_FATAL_FAILURE(runOnce());

    const RunRecord r = record();
    EXPECT_EQ(r.finish, DownloadWorker::FinishPassed) << r.exceptions.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(r.steps, (QList<int>{W::StepOpenPort, W::StepRamRun, W::StepInitialImage, W::StepSendImageData,
                                   W::StepVerifyImage, W::StepProgramImage}));
    for (const char* line : {"Initial Image done...", "Send data done...", "Verify image done...", "Program Image done."})
        EXPECT_EQ(r.count(QLatin1String(line)), 1) << line;
    EXPECT_EQ(r.count(QStringLiteral("It's power off.")), 0);
    // No firmware, factory or shutdown command goes out when only the GPS image is sent.
    EXPECT_TRUE(commands(FPC_CMD_ERASE_PROGRAM).empty());
    EXPECT_TRUE(commands(FPC_CMD_FACT_WRITE).empty());
    EXPECT_TRUE(commands(FPC_CMD_SHUTDOWN).empty());

    const auto initial = commands(FPC_CMD_IMAGE_INITIAL);
    // Exactly one image initial command; its logged RAM address locates the words on the wire.
    ASSERT_EQ(initial.size(), 1u);
    const auto words = ImageInitialWords(*module, initial[0].ramAddress);
    ASSERT_EQ(words.size(), 4u);
    EXPECT_EQ(words[0], 2u);
    EXPECT_EQ(words[1], static_cast<std::uint32_t>(settings->imageData.size()));
    EXPECT_EQ(words[2], 1u);
    EXPECT_EQ(words[3], c.sent);
}

// Modes 0 and 3 go out as they are; mode 4 goes out as 0xFFFF.
INSTANTIATE_TEST_SUITE_P(PowerModes, DownloadWorkerGpsTest,
                         ::testing::Values(GpsCase{"PowerMode0IsSentUnchanged", 0, 0},
                                           GpsCase{"PowerMode3IsSentUnchanged", 3, 3},
                                           GpsCase{"PowerMode4IsSentAs0xFFFF", 4, 0xFFFF}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The cause of a failure

enum class CauseInputs { GpsImage, NothingButTheFactoryBlock, Firmware };
// Where the cause says the failure is: nowhere, the factory block, the chunk
// whose programmer command failed, or the check piece of the stuck bits below.
enum class CauseAddress { None, FactoryBlock, FailedCommandsChunk, StuckBitsPiece };

constexpr unsigned int StuckBitPiece = 0x8000; // the 32 KiB check piece that holds the stuck byte at 0x9001

struct CauseCase {
    const char* name;
    CauseInputs inputs;
    const char* fault;
    const char* text;   // the operator's text, as before: a log line for the GPS image, else the failure
    int code;           // the run's
    // The library code the cause must record.
    int cause;
    CauseAddress address;
};

class DownloadWorkerCauseTest : public DownloadWorkerSimTest, public ::testing::WithParamInterface<CauseCase> {
protected:
    // The flash offset the cause must name, as the module saw the run.
    std::optional<unsigned int> expectedOffset(CauseAddress where, const char* fault) const
    {
        switch (where) {
        case CauseAddress::None: return std::nullopt;
        case CauseAddress::FactoryBlock: return layout.factoryBase;
        case CauseAddress::StuckBitsPiece: return StuckBitPiece;
        case CauseAddress::FailedCommandsChunk: break;
        }
        // "fail-command:n=N": the Nth command the programmer took.
        const std::size_t n = std::stoul(std::string(fault).substr(std::string(fault).find('=') + 1));
        std::size_t seen = 0;
        // Counts Command entries only; the Nth must be an erase-program, and its flash offset is
        // the failed chunk.
        for (const auto& e : module->programmerLog())
            if (e.kind == vsim::ProgrammerLogEntry::Command && ++seen == n) {
                EXPECT_EQ(e.code, FPC_CMD_ERASE_PROGRAM);
                return e.flashOffset;
            }
        ADD_FAILURE() << "the programmer took fewer than " << n << " commands";
        return std::nullopt;
    }
};

TEST_P(DownloadWorkerCauseTest, KeepsTheOperatorsTextAndRecordsTheLibrarysCode)
{
    const CauseCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start(ToolSettings::DownloadMode));
    // GSM off and a GPS image: the run sends only the image.
    if (c.inputs == CauseInputs::GpsImage) {
        settings->gsmDnload = false;
        settings->imageDnload = true;
        settings->imageData = samples::MakeGpsImage(SampleOptions());
    }
    // For NothingButTheFactoryBlock neither firmware nor image is set, so the factory block is the
    // only thing written.
    if (c.inputs == CauseInputs::Firmware)
        useFirmware();
    ASSERT_TRUE(module->addFault(c.fault));

    ASSERT_NO_FATAL_FAILURE(runOnce());

    const RunRecord r = record();
    EXPECT_EQ(r.finish, DownloadWorker::FinishFailed);
    const QString text = QString::fromLatin1(c.text);
    // A failed GPS command shows its operator text as a log line, not as a failure text.
    if (c.inputs == CauseInputs::GpsImage)
        EXPECT_TRUE(r.logs.contains(text)) << r.logs.join('\n').toStdString();
    else
        EXPECT_EQ(r.exceptions.last(), text) << r.exceptions.join('\n').toStdString();
    // Only this case demands one failure text in all; in the other cases only the last is checked.
    if (c.inputs == CauseInputs::NothingButTheFactoryBlock)
        EXPECT_EQ(r.exceptions.size(), 1);
    const DownloadRunFacts facts = worker->lastRun();
    EXPECT_EQ(facts.code, c.code);
    EXPECT_EQ(facts.cause.code, c.cause);
    EXPECT_EQ(facts.cause.text, QString::fromLatin1(TargetStrError(c.cause)));
    // The expected line is "Cause: error N (text)", with " at 0x" and the eight-digit physical
    // address added when the case names one.
    QString line = QStringLiteral("Cause: error %1 (%2)").arg(c.cause).arg(facts.cause.text);
    if (const std::optional<unsigned int> offset = expectedOffset(c.address, c.fault)) {
        // The cause reports the physical address, not the flash offset.
        const unsigned int address = ChipInfo::flashPhysicalAddress(*offset);
        EXPECT_EQ(facts.cause.address, std::optional<unsigned int>(address));
        line += QStringLiteral(" at 0x%1").arg(address, 8, 16, QLatin1Char('0'));
    } else {
        EXPECT_FALSE(facts.cause.address.has_value());
    }
    // The cause line must be logged before the port is closed.
    const auto at = r.logs.lastIndexOf(line);
    ASSERT_GE(at, 0) << r.logs.join('\n').toStdString();
    EXPECT_LT(at, r.logs.indexOf(QStringLiteral("Close port %1").arg(port())));
}

// The same failed command number, 2, hits the GPS image command in one case and the factory block
// store in the other.
INSTANTIATE_TEST_SUITE_P(
    Failures, DownloadWorkerCauseTest,
    ::testing::Values(CauseCase{"AFailedGpsImageCommandKeepsTheProgrammersCode", CauseInputs::GpsImage,
                                "fail-command:n=2", "Image initial failed!", DownloadWorker::DOWNLOAD_ERR_FAILED,
                                TARGET_ERR_FLASH_PROGRAM, CauseAddress::None},
                      CauseCase{"AFailedFactoryBlockStoreNamesTheBlocksAddress", CauseInputs::NothingButTheFactoryBlock,
                                "fail-command:n=2", "Failed to update factory data", DownloadWorker::DOWNLOAD_ERR_FAILED,
                                TARGET_ERR_FLASH_PROGRAM, CauseAddress::FactoryBlock},
                      CauseCase{"AFailedChunkNamesItsFlashAddress", CauseInputs::Firmware, "fail-command:n=3",
                                "Program failed: flash program error", TARGET_ERR_FLASH_PROGRAM,
                                TARGET_ERR_FLASH_PROGRAM, CauseAddress::FailedCommandsChunk},
                      CauseCase{"AVerifyThatFindsStuckBitsNamesTheirPiece", CauseInputs::Firmware,
                                "stuck-bit:offset=0x9001,mask=0xff", "Verify failed: flash program error",
                                TARGET_ERR_FLASH_PROGRAM, TARGET_ERR_FLASH_PROGRAM, CauseAddress::StuckBitsPiece}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// No inputs; audio data

TEST_F(DownloadWorkerSimTest, WithoutAnyInputTheLayoutComesFromTheTargetAndTheFactoryBlockIsInitialised)
{
    ASSERT_NO_FATAL_FAILURE(start(ToolSettings::DownloadMode));
    // Power-off: the run logs it once and sends one shutdown command.
    settings->PowerOff = true;

    ASSERT_NO_FATAL_FAILURE(runOnce());

    const RunRecord r = record();
    EXPECT_EQ(r.finish, DownloadWorker::FinishPassed) << r.exceptions.join(QLatin1Char('\n')).toStdString();
    // Without firmware there are no program or verify steps, only the factory block.
    EXPECT_EQ(r.steps, (QList<int>{W::StepOpenPort, W::StepRamRun, W::StepInitFactoryData, W::StepUpdateFactoryData}));
    EXPECT_TRUE(commands(FPC_CMD_ERASE_PROGRAM).empty());
    EXPECT_EQ(Word(factoryBlock(), factory_block::MAGIC), factory_block::MAGIC_VALUE);
    EXPECT_EQ(r.count(QStringLiteral("It's power off.")), 1);
    EXPECT_EQ(commands(FPC_CMD_SHUTDOWN).size(), 1u);
    // Nothing was programmed through erase-program commands.
    EXPECT_EQ(worker->lastRun().bytesProgrammed, 0u);
}

TEST_F(DownloadWorkerSimTest, UpgradeModeErasesTheUserDataBeforeProgramming)
{
    ASSERT_NO_FATAL_FAILURE(start(ToolSettings::UpgradeMode));
    settings->initFactData = false;
    settings->isEraseUser = true;
    useFirmware();
    // User data that the erase must remove.
    module->setFlash(layout.userDataBase, Bytes(4096, 0x5A));
    const Bytes before = module->flash();

    ASSERT_NO_FATAL_FAILURE(runOnce());

    const RunRecord r = record();
    EXPECT_EQ(r.finish, DownloadWorker::FinishPassed) << r.exceptions.join(QLatin1Char('\n')).toStdString();
    // The erase and its done line must come right before programming starts.
    const int erase = static_cast<int>(r.logs.indexOf(QStringLiteral("Begin to erase user data ...")));
    ASSERT_GE(erase, 0);
    EXPECT_EQ(r.logs.value(erase + 1), QStringLiteral("Erase user data done!"));
    EXPECT_EQ(r.logs.value(erase + 2), QStringLiteral("Program ..."));
    Bytes expected = Overlay(before, *firmware);
    // The expected flash is the earlier one with the firmware over it and the user-data area
    // blank.
    std::fill(expected.begin() + layout.userDataBase, expected.begin() + layout.userDataBase + layout.userDataSize, 0xFF);
    EXPECT_TRUE(module->flash() == expected);
}

TEST_F(DownloadWorkerSimTest, TheCfpDataLandsInTheCalibrationAreaAndTheRfCalibrationStays)
{
    ASSERT_NO_FATAL_FAILURE(start(ToolSettings::UpgradeMode));
    // Upgrade without factory init, and with only a CFP: the run checks flags, then writes the
    // audio data.
    settings->initFactData = false;
    useCfp();
    const Bytes before = module->flash();

    ASSERT_NO_FATAL_FAILURE(runOnce());

    const RunRecord r = record();
    EXPECT_EQ(r.finish, DownloadWorker::FinishPassed) << r.exceptions.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(r.steps, (QList<int>{W::StepOpenPort, W::StepRamRun, W::StepCheckFlags, W::StepAudioData}));
    EXPECT_EQ(r.count(QStringLiteral("Audio data ...")), 1);
    const Bytes after = module->flash();
    // The audio part of the calibration area ends where the RF calibration begins.
    const std::uint32_t audio = layout.calibRfBase - layout.calibBase;
    // The audio part must hold what the CFP's packets put there.
    EXPECT_TRUE(Slice(after, layout.calibBase, audio) == Slice(Overlay(before, *cfp), layout.calibBase, audio));
    // The RF calibration, up to the factory base, must be byte for byte as before.
    EXPECT_TRUE(Slice(after, layout.calibRfBase, layout.factoryBase - layout.calibRfBase) ==
                Slice(before, layout.calibRfBase, layout.factoryBase - layout.calibRfBase));
}

// ---------------------------------------------------------------------------
// Check Flags

struct FlagCase {
    const char* name;
    std::uint32_t calibFlag;
    bool calibDamaged;
    QString checkStation;
    QString failure; // empty: the run passes
    // The run's code for a failing case; -1000 for a station that failed or was never tested.
    int code;
};

class DownloadWorkerFlagTest : public DownloadWorkerSimTest, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(DownloadWorkerFlagTest, CheckFlagsPassesOnlyCalibratedUnitsThatPassedTheStation)
{
    const FlagCase& c = GetParam();
    vsim::ModuleOptions options;
    options.calibration.flag = c.calibFlag;
    options.calibration.damaged = c.calibDamaged;
    options.factory.valid = true;
    // SMT tested and passed, CAL tested and failed, FINAL not tested.
    options.factory.stations = {{"SMT", true, true}, {"CAL", true, false}, {"FINAL", false, false}};
    ASSERT_NO_FATAL_FAILURE(start(ToolSettings::UpgradeMode, options));
    // No firmware and no factory init, so the run ends after Check Flags whether it passes or
    // fails.
    settings->initFactData = false;
    settings->isCheckCalib = true;
    settings->isPhaseCheck = true;
    settings->checkStation = c.checkStation;

    ASSERT_NO_FATAL_FAILURE(runOnce());

    const RunRecord r = record();
    EXPECT_EQ(r.steps, (QList<int>{W::StepOpenPort, W::StepRamRun, W::StepCheckFlags}));
    if (c.failure.isEmpty()) {
        EXPECT_EQ(r.finish, DownloadWorker::FinishPassed) << r.exceptions.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(r.exceptions.isEmpty());
    } else {
        EXPECT_EQ(r.finish, DownloadWorker::FinishFailed);
        EXPECT_EQ(r.exceptions, QStringList{c.failure});
        EXPECT_EQ(worker->lastRun().code, c.code);
        EXPECT_EQ(worker->lastRun().failure, c.failure);
    }
}

// Each case breaks one condition: the flag's bit 31, the calibration's CRC, or the checked
// station's result.
INSTANTIATE_TEST_SUITE_P(
    Flags, DownloadWorkerFlagTest,
    ::testing::Values(
        FlagCase{"FlagWithBit31PassesAndAPassedStationToo", 0x80000000u, false, "SMT", {}, 0},
        FlagCase{"FlagWithoutBit31Fails", 0x7FFFFFFFu, false, "SMT",
                 "Failed to get RF calib flag: " + ErrorText(TARGET_ERR_FLAG_MISSING), TARGET_ERR_FLAG_MISSING},
        FlagCase{"DamagedCalibrationFailsItsCheck", 0x80000000u, true, "SMT",
                 "Check RF calib CRC failed: " + ErrorText(TARGET_ERR_CRC), TARGET_ERR_CRC},
        FlagCase{"AFailedStationFails", 0x80000000u, false, "CAL", "Failed station: CAL", -1000},
        FlagCase{"AnUntestedStationIsMissing", 0x80000000u, false, "FINAL", "Missing station: FINAL", -1000}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Program and verify over a serial port

struct RetryCase {
    const char* name;
    bool useCom;
    const char* fault; // "%1": the flash offset of the first firmware byte that is not 0xFF
    int finish;
    // How many Program and Verify passes the run must log.
    int passes;
};

class DownloadWorkerRetryTest : public DownloadWorkerSimTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(DownloadWorkerRetryTest, AFailedVerifyIsRepeatedOverASerialPortOnly)
{
    const RetryCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start(ToolSettings::DownloadMode));
    settings->useCom = c.useCom;
    useFirmware();
    // The firmware as it must stand in a blank flash after a good run.
    const Bytes written = Overlay(Bytes(FlashSize, 0xFF), *firmware);
    // The first byte must be programmed, so stuck bits at offset 0 make that byte fail
    // verification.
    ASSERT_NE(written[0], 0xFF);
    ASSERT_TRUE(module->addFault(c.fault));

    ASSERT_NO_FATAL_FAILURE(runOnce());

    const RunRecord r = record();
    EXPECT_EQ(r.finish, c.finish);
    EXPECT_EQ(r.count(QStringLiteral("Program ...")), c.passes);
    EXPECT_EQ(r.count(QStringLiteral("Verify ...")), c.passes);
    // Every pass but the last fails when the run passes, e.g. two passes give one failed verify;
    // when it fails, every pass failed.
    const int failedVerifies = c.finish == DownloadWorker::FinishPassed ? c.passes - 1 : c.passes;
    EXPECT_EQ(r.exceptions.count(QStringLiteral("Verify failed: ") + ErrorText(TARGET_ERR_FLASH_PROGRAM)) +
                  r.exceptions.count(QStringLiteral("Verify failed: ") + ErrorText(TARGET_ERR_CRC)),
              failedVerifies)
        << r.exceptions.join(QLatin1Char('\n')).toStdString();
    if (c.finish == DownloadWorker::FinishPassed) {
        // Really reprogrammed: the firmware is whole.
        const Bytes after = module->flash();
        // The firmware region up to the user-data area must be whole after the repeat.
        EXPECT_TRUE(Slice(after, 0, layout.userDataBase) == Slice(written, 0, layout.userDataBase));
        // After a successful repeat the run goes on to the factory data steps.
        EXPECT_EQ(r.steps.mid(r.steps.size() - 2), (QList<int>{W::StepInitFactoryData, W::StepUpdateFactoryData}));
    } else {
        // A run that fails verification never reaches the factory data.
        EXPECT_FALSE(r.steps.contains(DownloadWorker::StepInitFactoryData));
        EXPECT_TRUE(r.exceptions.last().startsWith(QLatin1String("Verify failed: ")));
    }
}

// Over the serial port a failed verify is repeated, up to four passes; without it one failure ends
// the run.
INSTANTIATE_TEST_SUITE_P(
    Retry, DownloadWorkerRetryTest,
    ::testing::Values(
        RetryCase{"TransientProgramErrorPassesOnTheSecondPass", true, "program-error:count=1",
                  DownloadWorker::FinishPassed, 2},
        RetryCase{"StuckBitFailsAfterFourPasses", true, "stuck-bit:offset=0,mask=0xFF", DownloadWorker::FinishFailed, 4},
        RetryCase{"NoRetryWithoutSerialPort", false, "program-error:count=1", DownloadWorker::FinishFailed, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadWorkerSimTest, AFirmwarePacketPastTheFlashEndFailsWithoutText)
{
    ASSERT_NO_FATAL_FAILURE(start(ToolSettings::DownloadMode));
    useFirmware();
    // Four bytes below the flash end, so the packet's second word lies past it.
    auto* packet = new LodPacket(samples::FlashImageBase + FlashSize - 4);
    packet->data.fill(0, 2);
    firmware->addPacket(packet);

    ASSERT_NO_FATAL_FAILURE(runOnce());

    const RunRecord r = record();
    // The run fails at the Program step before any erase-program command, with
    // DOWNLOAD_ERR_FAILED, no failure text and the lamp lit.
    EXPECT_EQ(r.finish, DownloadWorker::FinishFailed);
    EXPECT_EQ(worker->lastRun().code, DownloadWorker::DOWNLOAD_ERR_FAILED);
    EXPECT_TRUE(r.exceptions.isEmpty()) << r.exceptions.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(r.steps.last(), static_cast<int>(DownloadWorker::StepProgram));
    EXPECT_TRUE(commands(FPC_CMD_ERASE_PROGRAM).empty());
    EXPECT_TRUE(ledLit.load()) << "a failed run lights the lamp";
}

// ---------------------------------------------------------------------------
// Serial numbers and station flag

struct SerialCase {
    const char* name;
    QString mbsn;
    QString psn;
    QString failure;
};

class DownloadWorkerSerialTest : public DownloadWorkerSimTest, public ::testing::WithParamInterface<SerialCase> {};

TEST_P(DownloadWorkerSerialTest, SerialNumbersAndTheStationFlagReachTheFactoryBlock)
{
    const SerialCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start(ToolSettings::DownloadMode));
    settings->writeMBSN = true;
    settings->writePSN = true;
    settings->isPhaseCheck = true;
    settings->currentStation = QStringLiteral("FINAL");
    // Set on the worker itself, not in the settings.
    worker->mbsn = c.mbsn;
    worker->psn = c.psn;

    ASSERT_NO_FATAL_FAILURE(runOnce());

    const RunRecord r = record();
    if (!c.failure.isEmpty()) {
        EXPECT_EQ(r.finish, DownloadWorker::FinishFailed);
        EXPECT_EQ(r.exceptions, QStringList{c.failure});
        // An empty serial number stops the run before the factory block is written.
        EXPECT_TRUE(commands(FPC_CMD_FACT_WRITE).empty());
        return;
    }
    EXPECT_EQ(r.finish, DownloadWorker::FinishPassed) << r.exceptions.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(r.steps, (QList<int>{W::StepOpenPort, W::StepRamRun, W::StepInitFactoryData, W::StepWriteSn,
                                   W::StepWriteFlags, W::StepUpdateFactoryData}));
    EXPECT_EQ(r.count(QStringLiteral("Write flag ...")), 1);
    const Bytes block = factoryBlock();
    EXPECT_EQ(Text(block, factory_block::MBSN), c.mbsn.toStdString());
    EXPECT_EQ(Text(block, factory_block::PSN), c.psn.toStdString());
    // FINAL's index, 2, gives the expected bit 1 << 2 in both masks.
    const int final = static_cast<int>(kStations.indexOf(QStringLiteral("FINAL")));
    // Each mask is read as two little-endian bytes.
    const unsigned int tested = block[factory_block::STATION_TESTED] | block[factory_block::STATION_TESTED + 1] << 8;
    const unsigned int passed = block[factory_block::STATION_PASSED] | block[factory_block::STATION_PASSED + 1] << 8;
    EXPECT_EQ(tested, 1u << final);
    EXPECT_EQ(passed, 1u << final);
    // The worker clears both serial numbers once they are written.
    EXPECT_TRUE(worker->mbsn.isEmpty());
    EXPECT_TRUE(worker->psn.isEmpty());
}

// Each missing number is refused by its own text.
INSTANTIATE_TEST_SUITE_P(
    Serials, DownloadWorkerSerialTest,
    ::testing::Values(SerialCase{"BothWritten", "MB20261213001", "PSN-0000042", {}},
                      SerialCase{"EmptyMbsnFails", "", "PSN-0000042", "WriteSN Failed: MBSN cann't be empty!"},
                      SerialCase{"EmptyPsnFails", "MB20261213001", "", "WriteSN Failed: PSN cann't be empty!"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Cancellation

struct StopCase {
    const char* name;
    bool duringProgramming; // else at the RAMRUN step report, so the check after it sees the stop
    // The step last reported before the stop.
    int lastStep;
};

class DownloadWorkerStopTest : public DownloadWorkerSimTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(DownloadWorkerStopTest, AStopEndsTheRunAsCanceledWithoutTheLamp)
{
    const StopCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start(ToolSettings::DownloadMode));
    useFirmware();
    // The worker thread waits at the chosen point until this thread has asked for the stop.
    QSemaphore reached;
    QSemaphore stopped;
    std::atomic<bool> once{false};
    // The exchange lets only the first report pause: it releases reached for the test thread and
    // holds the worker until stopped is released.
    auto pause = [&] {
        if (once.exchange(true))
            return;
        reached.release();
        stopped.acquire();
    };
    // During programming the first progress report is the pause point; otherwise the RAMRUN step
    // report.
    if (c.duringProgramming)
        onProgress = [&](int) { pause(); };
    else
        onStep = [&](int step) {
            if (step == DownloadWorker::StepRamRun)
                pause();
        };

    DownloadInputs inputs{settings.get(), firmware.get(), nullptr};
    worker->init(settings.get(), inputs);
    worker->start();
    ASSERT_TRUE(reached.tryAcquire(1, 60000));
    // The first stop comes while the worker thread is still held in the hook; the hold is then
    // released, and the second stop is followed by checks that expect the run already finished.
    worker->stop(false);
    stopped.release();
    worker->stop(true);

    const RunRecord r = record();
    EXPECT_EQ(r.finish, DownloadWorker::FinishCanceled);
    EXPECT_EQ(worker->lastRun().code, TARGET_ERR_CANCELED);
    EXPECT_EQ(r.steps.last(), c.lastStep);
    EXPECT_EQ(r.logs.last(), QStringLiteral("Close port %1").arg(port()));
    EXPECT_FALSE(ledLit.load());
    if (c.duringProgramming) {
        // The transfer ended early: far fewer chunks than a whole flash.
        EXPECT_LT(commands(FPC_CMD_ERASE_PROGRAM).size(), FlashSize / 0x10000);
    }

    // The worker is idle and reusable, and the module, even one stopped in the
    // middle of a programmer command, enters its boot monitor again: the next run passes.
    clearRecord();
    ASSERT_NO_FATAL_FAILURE(runOnce());
    EXPECT_EQ(record().finish, DownloadWorker::FinishPassed)
        << record().exceptions.join(QLatin1Char('\n')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Stops, DownloadWorkerStopTest,
                         ::testing::Values(StopCase{"BetweenSteps", false, DownloadWorker::StepRamRun},
                                           StopCase{"DuringProgramming", true, DownloadWorker::StepProgram}),
                         [](const auto& info) { return std::string(info.param.name); });

// The programmer never reports its start and the run would wait a minute for
// it: a stop ends that wait, on a serial line as through a debug-host server.
class DownloadWorkerStopInWaitTest : public DownloadWorkerSimTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DownloadWorkerStopInWaitTest, AStopEndsAWaitOfAMinuteAtOnce)
{
    vsim::ModuleOptions options;
    // True puts the module behind a debug-host server; false keeps the serial line.
    if (GetParam())
        options.tcpPort = 0;
    // The fault is given at start rather than added later.
    options.faults = {"start:silent"};
    ASSERT_NO_FATAL_FAILURE(start(ToolSettings::DownloadMode, options));
    // A stop that worked only through the time-out would take a minute, far over the five seconds
    // allowed below.
    settings->waitEventTimeout = 60000;
    useFirmware();
    DownloadInputs inputs{settings.get(), firmware.get(), nullptr};
    worker->init(settings.get(), inputs);
    worker->start();
    // The ram-run image runs the programmer, which stays silent: the worker waits.
    for (QDeadlineTimer deadline(30000); module->state() != vsim::ModuleState::Programmer && !deadline.hasExpired();)
        QThread::msleep(10);
    ASSERT_EQ(module->state(), vsim::ModuleState::Programmer);
    // A further pause so the worker is inside its wait when the stop comes.
    QThread::msleep(300);

    QElapsedTimer sinceStop;
    sinceStop.start();
    worker->stop(true);
    // The stop with true returns within five seconds, and by then the run has ended as canceled.
    EXPECT_LT(sinceStop.elapsed(), 5000);
    const RunRecord r = record();
    EXPECT_EQ(r.finish, DownloadWorker::FinishCanceled);
    EXPECT_EQ(worker->lastRun().code, TARGET_ERR_CANCELED);
}

INSTANTIATE_TEST_SUITE_P(Links, DownloadWorkerStopInWaitTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "ThroughADebugHostServer" : "OverASerialLine"); });

// A stop while no run is active must not carry over into the next run.
TEST_F(DownloadWorkerSimTest, AStopWhileIdleDoesNotCancelTheNextRun)
{
    ASSERT_NO_FATAL_FAILURE(start(ToolSettings::DownloadMode));
    worker->stop(true);
    ASSERT_NO_FATAL_FAILURE(runOnce());
    EXPECT_EQ(record().finish, DownloadWorker::FinishPassed) << record().exceptions.join(QLatin1Char('\n')).toStdString();
}

TEST(DownloadWorkerSteps, EveryStepHasItsName)
{
    // Index 0 has an empty name; step values index this list up to StepCount - 1.
    const QStringList names = {"", "Open Port", "RAMRUN", "Check Flags", "Program", "Verify", "Audio Data",
                               "Init Factory Data", "Write Flags", "Write SN", "Update Factory Data",
                               "Initial Image", "Send Image Data", "Verify Image", "Program Image", "Close Port"};
    for (int i = 0; i < DownloadWorker::StepCount; ++i)
        EXPECT_EQ(DownloadWorker::StepName(i), names[i]) << i;
    // Values outside 0 to StepCount - 1 have no name.
    EXPECT_TRUE(DownloadWorker::StepName(-1).isEmpty());
    EXPECT_TRUE(DownloadWorker::StepName(DownloadWorker::StepCount).isEmpty());
}

} // namespace

// ---------------------------------------------------------------------------
// The unit's identities, for its record, and the identity check

struct IdentityCase {
    const char* name;
    // A non-empty text is returned by the identity check, and the run must end with it as its only
    // failure.
    QString refusal; // what the check answers; empty: the unit may be written
};

class DownloadWorkerIdentityTest : public DownloadWorkerSimTest, public ::testing::WithParamInterface<IdentityCase> {};

TEST_P(DownloadWorkerIdentityTest, TheRunReportsTheBlockBeforeAndAfterAndARefusalWritesNothing)
{
    const IdentityCase& c = GetParam();
    vsim::ModuleOptions options;
    options.factory.valid = true;
    // SMT tested and passed, CAL tested and failed: the block before the run reports "SMT:passed
    // CAL:failed".
    options.factory.stations = {vsim::FactoryStation{"SMT", true, true}, vsim::FactoryStation{"CAL", true, false}};
    options.factory.imei = "490154203237518";
    options.factory.mbsn = "OLDMBSN";
    ASSERT_NO_FATAL_FAILURE(start(ToolSettings::DownloadMode, options));
    useFirmware();
    settings->writeMBSN = true;
    settings->isPhaseCheck = true;
    settings->currentStation = QStringLiteral("FINAL");
    worker->mbsn = QStringLiteral("NEWMBSN");
    FactoryIdentity seen;
    // The worker calls the check with the identity read from the module; a non-empty answer
    // refuses the unit.
    worker->setIdentityCheck([&](const FactoryIdentity& onModule) {
        seen = onModule;
        return c.refusal;
    });

    ASSERT_NO_FATAL_FAILURE(runOnce());

    const DownloadRunFacts facts = worker->lastRun();
    // The check saw the block as it was before the run.
    EXPECT_TRUE(seen.known);
    EXPECT_EQ(seen.mbsn, QStringLiteral("OLDMBSN"));
    EXPECT_EQ(facts.before.imei[0], QStringLiteral("490154203237518"));
    EXPECT_EQ(facts.before.stationFlags, QStringLiteral("SMT:passed CAL:failed"));
    EXPECT_EQ(facts.refused, !c.refusal.isEmpty());
    if (!c.refusal.isEmpty()) {
        EXPECT_EQ(record().exceptions, QStringList{c.refusal});
        // A refused unit gets no factory write, so the block after the run still holds the old
        // MBSN.
        EXPECT_TRUE(commands(FPC_CMD_FACT_WRITE).empty());
        EXPECT_EQ(facts.after.mbsn, QStringLiteral("OLDMBSN"));
        return;
    }
    EXPECT_EQ(record().finish, DownloadWorker::FinishPassed);
    EXPECT_EQ(facts.after.mbsn, QStringLiteral("NEWMBSN"));
    // The download build initialises the block, so the old IMEI is gone and only FINAL, the
    // station of this run, is flagged.
    EXPECT_TRUE(facts.after.imei[0].isEmpty()) << "the download build initialises the block";
    EXPECT_EQ(facts.after.stationFlags, QStringLiteral("FINAL:passed"));
}

// Gtest names the instances Accepted and Refused.
INSTANTIATE_TEST_SUITE_P(Identities, DownloadWorkerIdentityTest,
                         ::testing::Values(IdentityCase{"Accepted", {}},
                                           IdentityCase{"Refused", QStringLiteral("MBSN NEWMBSN belongs to another unit")}),
                         [](const auto& info) { return std::string(info.param.name); });
