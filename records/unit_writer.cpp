#include "records/unit_writer.h"

#include <QMetaObject>
#include <QMutexLocker>
#include <QtDebug>
#include <latch>

#include "records/unit_store.h"

namespace {

// Records forwarded in one transaction of the line.
constexpr int ForwardChunk = 500;
// After the line failed, records are only journalled for this long before
// the next automatic try (a sync or a new start tries at once).
constexpr int LineRestMs = 5000;

} // namespace

UnitWriter::UnitWriter()
    : context_(new QObject)
    , journal_(std::make_unique<UnitStore>(SqlDialect::Sqlite))
    , lineRest_(0)
{
    thread_.setObjectName(QStringLiteral("unit writer"));
    context_->moveToThread(&thread_);
    // Work is posted to the thread through its event dispatcher, which the
    // thread makes when it starts. Waiting here until it exists orders every
    // later post after that, also for the thread sanitizer, which cannot see
    // the ordering inside Qt.
    std::latch running(1);
    QObject::connect(&thread_, &QThread::started, context_, [&running] { running.count_down(); },
                     Qt::DirectConnection);
    thread_.start();
    running.wait();
    QObject::disconnect(&thread_, &QThread::started, context_, nullptr);
}

UnitWriter::~UnitWriter()
{
    // The thread ends its own event loop: a quit from here would wake its
    // dispatcher from outside while the thread may already be tearing it down.
    call([this] {
        drain();
        journal_.reset();
        line_.reset();
        thread_.quit();
    });
    thread_.wait();
    delete context_;
}

void UnitWriter::call(const std::function<void()>& job)
{
    Q_ASSERT(QThread::currentThread() != &thread_);
    QMetaObject::invokeMethod(context_, job, Qt::BlockingQueuedConnection);
}

UnitStore& UnitWriter::journal()
{
    return *journal_;
}

bool UnitWriter::open(const QString& journalPath, const QString& lineUrl, QString* error)
{
    if (!lineUrl.isEmpty() && !DatabaseUrl::Parse(lineUrl, url_, error))
        return false;
    hasLine_ = !lineUrl.isEmpty();
    bool opened = false;
    call([&] {
        opened = journal_->openJournal(journalPath, error);
        if (opened && hasLine_)
            line_ = std::make_unique<UnitStore>(SqlDialect::Postgres);
    });
    return opened;
}

void UnitWriter::submit(const UnitRecord& record)
{
    QMutexLocker lock(&mutex_);
    pending_ << record;
    if (drainPosted_)
        return;
    drainPosted_ = true;
    QMetaObject::invokeMethod(context_, [this] { drain(); }, Qt::QueuedConnection);
}

void UnitWriter::flush()
{
    call([] {});
}

int UnitWriter::failedWrites() const
{
    QMutexLocker lock(&mutex_);
    return failedWrites_;
}

void UnitWriter::drain()
{
    QList<UnitRecord> batch;
    {
        QMutexLocker lock(&mutex_);
        batch.swap(pending_);
        drainPosted_ = false;
    }
    if (batch.isEmpty())
        return;
    UnitStore& j = *journal_;
    bool written = j.isOpen() && j.begin();
    for (const UnitRecord& record : batch) {
        if (!written)
            break;
        written = j.insert(record) && j.linkSerials(record) && (!hasLine_ || j.queueForLine(record.id));
    }
    written = written && j.commit();
    if (!written) {
        qWarning("unit journal: %d record(s) not written: %s", int(batch.size()), qPrintable(j.lastError()));
        j.rollback();
        QMutexLocker lock(&mutex_);
        failedWrites_ += batch.size();
        return;
    }
    if (hasLine_)
        forwardNow(nullptr, false);
}

int UnitWriter::forward(QString* error)
{
    int count = 0;
    call([&] {
        drain();
        count = forwardNow(error, true);
    });
    return count;
}

UnitStore* UnitWriter::line(QString* error)
{
    if (!hasLine_) {
        if (error)
            *error = QStringLiteral("no line database is configured");
        return nullptr;
    }
    if (!line_->isOpen() && !line_->openLine(url_, error)) {
        lineRest_.setRemainingTime(LineRestMs);
        return nullptr;
    }
    return line_.get();
}

void UnitWriter::lineFailed(const QString& why, QString* error)
{
    if (error)
        *error = QStringLiteral("the line database %1 failed: %2").arg(url_.display(), why);
    line_->rollback();
    line_->close();
    lineRest_.setRemainingTime(LineRestMs);
}

int UnitWriter::forwardNow(QString* error, bool evenWhileResting)
{
    if (!hasLine_)
        return 0;
    if (!line_->isOpen() && !evenWhileResting && !lineRest_.hasExpired())
        return -1;
    UnitStore* l = line(error);
    if (!l)
        return -1;
    int forwarded = 0;
    for (;;) {
        bool ok = false;
        const QStringList ids = journal_->queuedForLine(ForwardChunk, &ok);
        if (!ok) {
            if (error)
                *error = QStringLiteral("the unit journal failed: %1").arg(journal_->lastError());
            return -1;
        }
        if (ids.isEmpty())
            return forwarded;
        if (!l->begin()) {
            lineFailed(l->lastError(), error);
            return -1;
        }
        int added = 0;
        for (const QString& id : ids) {
            UnitRecord record;
            if (!journal_->find(id, record))
                continue; // the outbox outlived its record: nothing to forward
            bool inserted = false;
            if (!l->insert(record, &inserted) || !l->linkSerials(record)) {
                lineFailed(l->lastError(), error);
                return -1;
            }
            added += inserted ? 1 : 0;
        }
        if (!l->commit()) {
            lineFailed(l->lastError(), error);
            return -1;
        }
        // Should this fail, the records go again and the line keeps them once.
        if (!journal_->begin() || !journal_->dequeue(ids) || !journal_->commit()) {
            journal_->rollback();
            if (error)
                *error = QStringLiteral("the unit journal failed: %1").arg(journal_->lastError());
            return -1;
        }
        forwarded += added;
    }
}
