/*
 * Runs one port's firmware write as a straight sequence of steps, each giving 0 or an error code
 * that fail() turns into the result's code and message. run() owns the session and the ram-run
 * image for the whole job. runSteps() checks for a cancel between steps. cancel() may come from
 * another thread: it sets an atomic flag and, under a mutex, stops the programmer that runSteps
 * attached, so a transfer already in progress stops as well.
 */
#include "cli/flash_job.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include "cli/programmer_session.h"
#include "image/chip_info.h"
#include "image/flash_info.h"
#include "image/flash_program.h"
#include "image/lod_data.h"
#include "link/target_connection.h"
#include "link/target_error.h"

namespace {

QString WithError(const QString& text, int code)
{
    // For example, the text "Program failed" with a code gives "Program failed: " followed by
    // TargetStrError of that code.
    return text + QStringLiteral(": ") + QString::fromLatin1(TargetStrError(code));
}

} // namespace

const char* FlashStageName(FlashStage stage)
{
    switch (stage) {
    case FlashStage::Open: return "open";
    case FlashStage::Prepare: return "prepare";
    case FlashStage::RamRun: return "ramrun";
    case FlashStage::Program: return "program";
    case FlashStage::Verify: return "verify";
    case FlashStage::Done: return "done";
    }
    return "?";
}

QString ChipFamilyName(unsigned int chipId)
{
    if (ChipInfo::Is8809(chipId))
        return QStringLiteral("8809");
    if (ChipInfo::Is8826(chipId))
        return QStringLiteral("8826");
    if (ChipInfo::Is8809z(chipId))
        return ChipInfo::Is8809zU01(chipId) ? QStringLiteral("8955U01") : QStringLiteral("8955");
    // An unknown id prints as eight zero-padded hex digits, so 0x1234 gives "0x00001234".
    return QStringLiteral("0x%1").arg(chipId, 8, 16, QLatin1Char('0'));
}

bool FlashJobResult::canceled() const
{
    return code == TARGET_ERR_CANCELED;
}


FlashJob::FlashJob(FlashJobConfig config) : config_(std::move(config)) {}

FlashJob::~FlashJob() = default;

void FlashJob::cancel()
{
    // The flag is set before the lock is taken, so a concurrent attachProgrammer either sees the
    // flag itself or has already stored the programmer that this call then stops.
    canceled_.store(true);
    std::lock_guard<std::mutex> lock(programmerMutex_);
    if (programmer_)
        programmer_->stop();
}

void FlashJob::attachProgrammer(FlashProgram* programmer)
{
    std::lock_guard<std::mutex> lock(programmerMutex_);
    programmer_ = programmer;
    // Covers a cancel that came before the programmer existed, so that programmer stops as soon as
    // it is attached.
    if (programmer_ && canceled_.load())
        programmer_->stop();
}

void FlashJob::report(FlashStage stage, int percent)
{
    // Kept so that the programmer's percent callbacks are reported under the current stage.
    stage_ = stage;
    if (onProgress_)
        onProgress_(stage, percent);
}

int FlashJob::fail(FlashJobResult& result, const QString& text, int code)
{
    result.code = code;
    result.message = WithError(text, code);
    return code;
}

FlashJobResult FlashJob::run(const ProgressHandler& onProgress)
{
    onProgress_ = onProgress;
    FlashJobResult result;
    QElapsedTimer clock;
    clock.start();
    {
        ProgrammerSession session;
        LodData ramrun;
        runSteps(session, ramrun, result);
        // Detached under the lock before the session that handed out the programmer leaves scope,
        // so a late cancel() finds no programmer to stop.
        attachProgrammer(nullptr);
    }
    // A step that a cancel interrupted fails in its own way (a stopped transfer,
    // a broken wait): the port still ends as canceled.
    if (result.code != 0 && canceled_.load())
        fail(result, QStringLiteral("Flash write stopped"), TARGET_ERR_CANCELED);
    result.elapsedMs = clock.elapsed();
    // Done at 100 is reported only on a pass; a failure leaves the last reported stage as it was.
    if (result.code == 0)
        report(FlashStage::Done, 100);
    return result;
}

int FlashJob::runSteps(ProgrammerSession& s, LodData& ramrun, FlashJobResult& result)
{
    // Checked only between steps: it gives 0 to go on, or fills the result as canceled and returns
    // that code.
    const auto stopped = [&] {
        return canceled_.load() ? fail(result, QStringLiteral("Flash write stopped"), TARGET_ERR_CANCELED) : 0;
    };
    if (!config_.firmware || !config_.image)
        return fail(result, QStringLiteral("No firmware image"), TARGET_ERR_PARAM);

    report(FlashStage::Open, 0);
    int r = s.open(config_.port);
    if (r < 0) {
        // The system's reason tells the operator more than the error code's text.
        const QString why = s.openError().isEmpty() ? QString::fromLatin1(TargetStrError(r)) : s.openError();
        result.code = r;
        result.message = QStringLiteral("Failed to open port %1: %2").arg(config_.port, why);
        return r;
    }

    if ((r = stopped()) != 0)
        return r;
    report(FlashStage::Prepare, 0);
    if ((r = s.enterMonitor()) != 0)
        return fail(result, QStringLiteral("Failed to enter the boot monitor"), r);

    const LodHeader* header = config_.firmware->getHeader();
    if (!header)
        return fail(result, QStringLiteral("Firmware has no header"), TARGET_ERR_NOT_SUPPORT);
    FlashInfo layout;
    layout.loadFromLodHeader(*header);
    // A header whose layout names no flash model stops the run before the chip is queried.
    if (layout.model.empty())
        return fail(result, QStringLiteral("Flash model is unknown"), TARGET_ERR_NOT_SUPPORT);
    s.chip()->setFlashInfo(layout);

    unsigned int id = 0;
    if ((r = s.chip()->getChipId(id)) != 0)
        return fail(result, QStringLiteral("Unable to get chip ID"), r);
    result.chipId = id;
    result.chip = ChipFamilyName(id);
    // chip and chipId are filled in even for an unsupported chip, so a failed result still names
    // what was found.
    if (!ChipInfo::IsChipIdSupported(id))
        return fail(result, QStringLiteral("Unsupported chip"), TARGET_ERR_CHIP_NOT_SUPPORTED);

    if ((r = stopped()) != 0)
        return r;
    report(FlashStage::RamRun, 0);
    const QString name = ChipInfo::RamrunFname(s.connection()->connectionMode(), id, layout.model);
    if (name.isEmpty())
        return fail(result, QStringLiteral("Unable to determine ramrun lod file name"), TARGET_ERR_NOT_SUPPORT);
    // With a ram-run folder, only the file name of the chosen path is kept and looked up in that
    // folder; without one, the name is used as returned.
    const QString path =
        config_.ramrunDir.isEmpty() ? name : QDir(config_.ramrunDir).filePath(QFileInfo(name).fileName());
    if (!QFileInfo(path).isFile())
        return fail(result, QStringLiteral("Ramrun lod file %1 not exist").arg(path), TARGET_ERR_NOT_SUPPORT);
    if (!ramrun.load(path))
        return fail(result, QStringLiteral("Unable to load ramrun lod file %1").arg(path), TARGET_ERR_NOT_SUPPORT);
    if ((r = s.runRamrun(&ramrun)) != 0)
        return fail(result, QStringLiteral("Download ramrun lod failed"), r);
    r = s.startProgrammer(config_.waitEventTimeoutMs);
    // Attached whatever the start returned, so a cancel arriving at this point can still stop the
    // programmer.
    attachProgrammer(s.programmer());
    if (r != 0)
        return fail(result, QStringLiteral("Flash programmer not started"), r);
    FlashProgram* programmer = s.programmer();
    // Percents are reported under whichever stage is current, so this one connection serves both
    // Program and Verify.
    QObject::connect(programmer, &FlashProgram::programProgress, [this](int percent) { report(stage_, percent); });

    // Both calls only read the shared image.
    auto* image = const_cast<LodData*>(config_.image);
    if ((r = stopped()) != 0)
        return r;
    report(FlashStage::Program, 0);
    if ((r = programmer->program(image)) != 0)
        return fail(result, QStringLiteral("Program failed"), r);
    // Set once programming passes and before verify, so a failed verify still reports the bytes
    // written.
    result.bytes = image->dataSize();
    report(FlashStage::Verify, 0);
    if ((r = programmer->verify(image, true, true)) != 0)
        return fail(result, QStringLiteral("Verify failed"), r);
    return 0;
}
