#include "cli/port_run.h"

#include <QMetaObject>
#include <QTime>

#include "download/download_worker.h"
#include "download/run_log.h"
#include "download/tool_settings.h"
#include "link/target_error.h"
#include "records/unit_recorder.h"

namespace {

bool Fits(const QRegularExpression& pattern, const QString& text)
{
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern.pattern()), pattern.patternOptions())
        .match(text)
        .hasMatch();
}

enum class Broken { None, Mbsn, Psn };

Broken BrokenSerial(const ToolSettings& s, const SerialNumbers& numbers)
{
    if (s.writeMBSN && (!s.isMbsnLengthOk(numbers.mbsn) || !Fits(s.mbsnRegExp(), numbers.mbsn)))
        return Broken::Mbsn;
    if (s.writePSN && (!s.isPsnLengthOk(numbers.psn) || !Fits(s.psnRegExp(), numbers.psn)))
        return Broken::Psn;
    return Broken::None;
}

} // namespace

QString SerialNumberProblem(const ToolSettings& s, const SerialNumbers& numbers)
{
    switch (BrokenSerial(s, numbers)) {
    case Broken::Mbsn: return QStringLiteral("MBSN is invalid,please fill or improve it!");
    case Broken::Psn: return QStringLiteral("PSN is invalid,please fill or improve it!");
    case Broken::None: break;
    }
    return {};
}

QString SerialNumberRule(const ToolSettings& s, bool psn)
{
    const int length = psn ? s.maxPSNLen : s.maxMBSNlen;
    const QString prefix = psn ? s.PSNMatch : s.MBSNMatch;
    const QString lengthKey = psn ? QStringLiteral("maxPSNLen") : QStringLiteral("maxMBSNlen");
    if (s.snAutoGen || prefix.isEmpty())
        return QStringLiteral("exactly %1 letters and digits (%2)").arg(length).arg(lengthKey);
    return QStringLiteral("exactly %1 letters and digits beginning with %2 (%3, %4)")
        .arg(length)
        .arg(prefix.left(length), lengthKey, psn ? QStringLiteral("PSNMatch") : QStringLiteral("MBSNMatch"));
}

QString SerialNumberRuleBroken(const ToolSettings& s, const SerialNumbers& numbers)
{
    switch (BrokenSerial(s, numbers)) {
    case Broken::Mbsn:
        return QStringLiteral("the MBSN \"%1\", which is not %2").arg(numbers.mbsn, SerialNumberRule(s, false));
    case Broken::Psn:
        return QStringLiteral("the PSN \"%1\", which is not %2").arg(numbers.psn, SerialNumberRule(s, true));
    case Broken::None: break;
    }
    return {};
}

PortRun::PortRun(const QString& port, ToolSettings* settings, RunLog* log, UnitRecords* records, QObject* parent)
    : QObject(parent)
    , settings_(settings)
    , log_(log)
    , worker_(std::make_unique<DownloadWorker>())
    , records_(records)
{
    outcome_.port = port;
    // First, so that the record is made before this run hears of the finish.
    if (records)
        recorder_ = std::make_unique<UnitRecorder>(worker_.get(), records);
    delay_.setSingleShot(true);
    connect(&delay_, &QTimer::timeout, this, &PortRun::startWorker);
    connect(worker_.get(), &DownloadWorker::workerLog, this, &PortRun::onLog);
    connect(worker_.get(), &DownloadWorker::workerStep, this, &PortRun::onStep);
    connect(worker_.get(), &DownloadWorker::workerProgress, this, &PortRun::onProgress);
    connect(worker_.get(), &DownloadWorker::workerException, this, &PortRun::onException);
    connect(worker_.get(), &DownloadWorker::workerFinished, this, &PortRun::onFinished);
}

PortRun::~PortRun()
{
    // A failure's lamp burns its time before the program ends; a cancel puts it out.
    if (!canceled_)
        worker_->waitUntilIdle();
    worker_->stop(true);
}

void PortRun::start(const DownloadInputs& inputs, const SerialNumbers& numbers, int delayMs)
{
    inputs_ = inputs;
    numbers_ = numbers;
    // Numbers that break the rules fail their port, as in the GUI; numbers
    // the records cannot give out refuse it.
    const QString problem = SerialNumberProblem(*settings_, numbers);
    if (!problem.isEmpty()) {
        endBeforeStart(problem, false);
        return;
    }
    const QString refusal = records_ && settings_->snAutoGen ? records_->reserveGenerated(numbers_.mbsn, numbers_.psn)
                                                             : QString();
    if (!refusal.isEmpty()) {
        endBeforeStart(refusal, true);
        return;
    }
    delay_.start(qMax(0, delayMs));
}

void PortRun::endBeforeStart(const QString& text, bool refused)
{
    outcome_.message = text;
    outcome_.refused = refused;
    // After the caller's loop over the ports, as a worker's finish would come.
    QMetaObject::invokeMethod(this, [this] { finish(PortOutcome::Failed, DownloadWorker::DOWNLOAD_ERR_FAILED); },
                              Qt::QueuedConnection);
}

void PortRun::cancel()
{
    canceled_ = true;
    if (finished_) {
        worker_->stop(false); // a lamp still burning
        return;
    }
    if (started_) {
        worker_->stop(false);
        return;
    }
    delay_.stop();
    finish(PortOutcome::Canceled, TARGET_ERR_CANCELED);
}

void PortRun::setRamrunDir(const QString& dir)
{
    worker_->setRamrunDir(dir);
}

void PortRun::startWorker()
{
    started_ = true;
    clock_.start();
    worker_->init(settings_, inputs_);
    worker_->portName = outcome_.port;
    worker_->mbsn = numbers_.mbsn;
    worker_->psn = numbers_.psn;
    if (recorder_)
        recorder_->prepare(outcome_.port, numbers_.mbsn, numbers_.psn, !settings_->snAutoGen);
    worker_->start();
}

// Many ports write one log: each line says when and for which port.
void PortRun::onLog(const QString& text)
{
    if (log_)
        log_->append(QStringLiteral("%1 %2: %3")
                         .arg(QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz")), outcome_.port, text));
}

void PortRun::closeStep(qint64 now)
{
    if (!outcome_.steps.isEmpty())
        outcome_.steps.last().endMs = now;
}

void PortRun::onStep(int step)
{
    // One reading of the clock: the next step begins exactly where the last one ended.
    const qint64 now = clock_.elapsed();
    closeStep(now);
    outcome_.steps.append(StepSpan{step, now, now});
    outcome_.step = step;
    percent_ = 0;
}

void PortRun::onProgress(int percent)
{
    percent_ = percent;
}

void PortRun::onException(const QString& text)
{
    // As the GUI's row: the text is the port's failure and a line of the run log.
    outcome_.message = text;
    onLog(text);
}

void PortRun::onFinished(int code)
{
    closeStep(clock_.elapsed());
    const DownloadRunFacts facts = worker_->lastRun();
    outcome_.chipId = facts.chipId;
    outcome_.chip = facts.chipId ? ChipFamilyName(facts.chipId) : QString();
    outcome_.bytes = facts.bytesProgrammed;
    outcome_.rfCalibrationErased = facts.rfCalibrationErased;
    outcome_.blocks = facts.blocks;
    outcome_.blocksUnchanged = facts.blocksUnchanged;
    outcome_.cause = PortCause{facts.cause.code, facts.cause.text, facts.cause.address};
    outcome_.refused = facts.refused;
    if (recorder_)
        outcome_.recordId = recorder_->lastRecordId();
    if (code == 0 && settings_->mode == ToolSettings::DownloadMode) {
        outcome_.mbsn = settings_->writeMBSN ? numbers_.mbsn : QString();
        outcome_.psn = settings_->writePSN ? numbers_.psn : QString();
    }
    finish(code == 0 ? PortOutcome::Passed : code == 2 ? PortOutcome::Canceled : PortOutcome::Failed, facts.code);
}

void PortRun::finish(PortOutcome::Result result, int code)
{
    if (finished_)
        return;
    finished_ = true;
    outcome_.result = result;
    outcome_.code = code;
    outcome_.timeMs = started_ ? clock_.elapsed() : 0;
    if (result == PortOutcome::Passed)
        outcome_.cause = PortCause();
    // A port that ended before its worker ran (a stop during the start delay) has no cause of the worker's.
    else if (outcome_.cause.code == 0)
        outcome_.cause = PortCause{code, QString::fromLatin1(TargetStrError(code)), std::nullopt};
    // A step that a stop broke fails in its own words ("Program failed:
    // canceled"); the port was canceled, not failed, and its result says so.
    if (result == PortOutcome::Passed || result == PortOutcome::Canceled)
        outcome_.message.clear();
    // Some failures end a run without a text of their own (a chip that does not
    // enter its monitor, a header that went missing): the code still says why.
    else if (result == PortOutcome::Failed && outcome_.message.isEmpty())
        outcome_.message = QStringLiteral("error %1: %2").arg(code).arg(QString::fromLatin1(TargetStrError(code)));
    emit finished();
}
