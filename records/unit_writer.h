#pragma once
// The one thread of a process that writes unit records. A finished run's
// record is committed to the station's journal (SQLite) first; with a line
// database it is then forwarded from the journal's outbox, exactly once:
// the line keeps a record by its id, so a record forwarded twice (the
// process died between the line's commit and the outbox's) is stored once.
// Records that queue up while the writer is busy are committed together.
// Every database call of the process runs on this thread.

#include <QDeadlineTimer>
#include <QList>
#include <QMutex>
#include <QThread>
#include <functional>
#include <memory>

#include "records/database_url.h"
#include "records/unit_record.h"

class UnitStore;

class UnitWriter {
public:
    UnitWriter();
    // Commits what is queued, then ends the thread.
    ~UnitWriter();
    UnitWriter(const UnitWriter&) = delete;
    UnitWriter& operator=(const UnitWriter&) = delete;

    // Opens the journal (created on first use) and notes the line's URL
    // (empty: none). False with a clear `error` when the journal cannot be
    // used or the URL is malformed; a line that does not answer is no error.
    bool open(const QString& journalPath, const QString& lineUrl, QString* error);
    bool hasLine() const { return hasLine_; }
    QString lineName() const { return url_.display(); }

    // From any thread; committed soon after on the writer thread.
    void submit(const UnitRecord& record);
    // Returns once every record submitted before has been committed (and
    // forwarding tried). Never from the writer thread.
    void flush();
    // Forwards the outbox now: the number of records the line did not have
    // yet, or -1 when the line cannot be reached (`error` says why).
    int forward(QString* error);
    // Records committed since open() that the journal could not take.
    int failedWrites() const;

    // Runs `job` on the writer thread and waits for it. Inside, journal() and
    // line() give the stores.
    void call(const std::function<void()>& job);
    UnitStore& journal();
    // The line's store, connected on demand; null with `error` when there is
    // no line or it cannot be reached.
    UnitStore* line(QString* error);
    // A statement on the line failed: the connection is dropped (the next use
    // connects again) and `error` names the line and `why`.
    void lineFailed(const QString& why, QString* error);

private:
    void drain();
    int forwardNow(QString* error, bool evenWhileResting);

    QThread thread_;
    QObject* context_; // lives on thread_
    std::unique_ptr<UnitStore> journal_;
    std::unique_ptr<UnitStore> line_;
    DatabaseUrl url_;
    bool hasLine_ = false;
    QDeadlineTimer lineRest_; // after a failed connect, automatic retries wait until it expires

    mutable QMutex mutex_;
    QList<UnitRecord> pending_;
    bool drainPosted_ = false;
    int failedWrites_ = 0;
};
