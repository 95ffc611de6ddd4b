/*
 * Builds one UnitRecord for each run of a DownloadWorker. prepare resets the record and fills it
 * with the batch context and a new id. Each step signal appends a step, and the step is timed when
 * the next report or the finish arrives. The finish completes the record from the worker's lastRun
 * facts and submits it to the writer. Both signals use direct connections, so the slots run on the
 * emitting thread, and only lastRecordId_ is guarded by a mutex for readers on other threads.
 */
#include "records/unit_recorder.h"

#include <QMutexLocker>
#include <QUuid>

#include "download/download_worker.h"
#include "link/target_error.h"

namespace {

// Only the passed and canceled finishes have their own words; any other value is recorded as
// failed.
QString ResultWord(int finish)
{
    switch (finish) {
    case DownloadWorker::FinishPassed: return QStringLiteral("passed");
    case DownloadWorker::FinishCanceled: return QStringLiteral("canceled");
    default: return QStringLiteral("failed");
    }
}

// Copies one factory-block identity into either the after fields or the before fields of a record.
// The array reference takes exactly four IMEI slots.
void TakeIdentity(const FactoryIdentity& identity, QString& mbsn, QString& psn, QString (&imei)[4], QString& bt,
                  QString& flags)
{
    mbsn = identity.mbsn;
    psn = identity.psn;
    for (int i = 0; i < 4; ++i)
        imei[i] = identity.imei[i];
    bt = identity.btAddress;
    flags = identity.stationFlags;
}

} // namespace

UnitRecorder::UnitRecorder(DownloadWorker* worker, UnitRecords* records, QObject* parent)
    : QObject(parent)
    , worker_(worker)
    , records_(records)
{
    connect(worker, &DownloadWorker::workerStep, this, &UnitRecorder::onStep, Qt::DirectConnection);
    connect(worker, &DownloadWorker::workerFinished, this, &UnitRecorder::onFinished, Qt::DirectConnection);
}

void UnitRecorder::prepare(const QString& port, const QString& mbsn, const QString& psn, bool typed)
{
    const RecordContext c = records_->context();
    record_ = UnitRecord();
    record_.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    record_.station = c.station;
    record_.port = port;
    record_.mode = c.mode;
    record_.toolVersion = c.toolVersion;
    record_.operatorName = c.operatorName;
    record_.firmwareSha256 = c.digests.firmware;
    record_.lodSha256 = c.digests.lod;
    record_.cfpSha256 = c.digests.cfp;
    record_.gpsSha256 = c.digests.gps;
    record_.startedAt = QDateTime::currentDateTimeUtc();
    // The steps list is now empty and the clock is invalid, so closeStep does nothing until this
    // run's first step report.
    stepClock_.invalidate();
    // The lambda keeps the pointer and the numbers by value because the worker calls it after
    // prepare has returned.
    UnitRecords* records = records_;
    // Without typed numbers, or with both of them empty, the check is cleared so that no check
    // from an earlier run can refuse this one.
    if (typed && (!mbsn.isEmpty() || !psn.isEmpty()))
        worker_->setIdentityCheck([records, mbsn, psn](const FactoryIdentity& onModule) {
            return records->checkTyped(mbsn, psn, onModule);
        });
    else
        worker_->setIdentityCheck({});
}

QString UnitRecorder::lastRecordId() const
{
    QMutexLocker lock(&idLock_);
    return lastRecordId_;
}

void UnitRecorder::closeStep()
{
    if (!record_.steps.isEmpty() && stepClock_.isValid())
        record_.steps.last().ms = stepClock_.elapsed();
}

void UnitRecorder::onStep(int step)
{
    closeStep();
    // Each step is appended with 0 ms; its time is filled in when the next report or the finish
    // closes it.
    record_.steps << UnitStep{step, DownloadWorker::StepName(step), 0};
    record_.step = step;
    stepClock_.start();
}

void UnitRecorder::onFinished(int finish)
{
    closeStep();
    const DownloadRunFacts facts = worker_->lastRun();
    UnitRecord& r = record_;
    r.finishedAt = QDateTime::currentDateTimeUtc();
    r.result = ResultWord(finish);
    r.code = facts.code;
    r.message = facts.failure;
    // A failure without its own text gets one built from the code; code 5, for example, gives
    // "error 5: " followed by TargetStrError's text.
    if (r.message.isEmpty() && finish == DownloadWorker::FinishFailed)
        r.message = QStringLiteral("error %1: %2").arg(facts.code).arg(QString::fromLatin1(TargetStrError(facts.code)));
    // A zero chip id leaves the field empty. Any other id is written as uppercase hex padded to
    // eight digits, so 0x1a2b becomes "0x00001A2B".
    r.chipId = facts.chipId
        ? QStringLiteral("0x") + QString::number(facts.chipId, 16).toUpper().rightJustified(8, QLatin1Char('0'))
        : QString();
    r.blocksUnchanged = facts.blocksUnchanged;
    TakeIdentity(facts.after, r.mbsn, r.psn, r.imei, r.btAddress, r.stationFlags);
    TakeIdentity(facts.before, r.mbsnBefore, r.psnBefore, r.imeiBefore, r.btAddressBefore, r.stationFlagsBefore);
    QString id;
    // A refused run is not submitted, and the id stays empty, so lastRecordId reports that the run
    // left no record.
    if (!facts.refused) {
        records_->writer().submit(r);
        id = r.id;
    }
    // The id is set under the lock because lastRecordId is read from other threads.
    QMutexLocker lock(&idLock_);
    lastRecordId_ = id;
}
