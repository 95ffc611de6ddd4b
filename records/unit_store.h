#pragma once
// The unit records on one database connection: the station's journal
// (SQLite) or a line's database (PostgreSQL). Used by one thread at a time;
// the writer thread owns the stores of a process that records, and
// vossel-units owns its own.

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>

#include "records/unit_record.h"
#include "records/unit_schema.h"

struct DatabaseUrl;

// Which records to read; empty fields do not filter.
struct UnitFilter {
    QDateTime since; // started at or after
    QDateTime until; // started before
    QString station;
    QString result;
    QString mbsnPattern;    // '*' any text, '?' one character
    QString imeiPattern;    // matched against every IMEI slot
    QString firmwarePrefix; // of the firmware's or the deciphered LOD's SHA-256
    QString identity;       // an MBSN, PSN or IMEI the unit carries or carried
    bool newestFirst = false;
    int limit = 0;          // 0: all
};

enum class Reservation { Reserved, Taken, Failed };

class UnitStore {
public:
    explicit UnitStore(SqlDialect dialect);
    ~UnitStore();
    UnitStore(const UnitStore&) = delete;
    UnitStore& operator=(const UnitStore&) = delete;

    // The journal file, created with its folder on first use. False with a
    // clear `error` when the file is locked, no database or of a newer schema.
    bool openJournal(const QString& path, QString* error);
    bool openLine(const DatabaseUrl& url, QString* error);
    bool isOpen() const;
    void close();
    SqlDialect dialect() const { return dialect_; }
    QString lastError() const { return lastError_; }

    bool begin();
    bool commit();
    void rollback();

    // The record and its steps. A record whose id is stored already is left
    // as it is: `inserted` is then false, and the call still succeeds.
    bool insert(const UnitRecord& record, bool* inserted = nullptr);
    // A passed unit owns the serial numbers it carries.
    bool linkSerials(const UnitRecord& record);
    Reservation reserve(const QString& kind, const QString& value, const QString& station);
    // The first number from `start` on, in NextSerial's order, that no row of
    // `kind` holds; it reads the taken ones `window` at a time. Empty when
    // every number of that width is taken; `ok` false on a database error.
    QString firstFreeFrom(const QString& kind, const QString& start, int window, bool* ok);
    // The passed unit that owns `value`; empty when none does. `ok` false on a database error.
    QString owner(const QString& kind, const QString& value, bool* ok);

    // The journal's outbox: records still to be forwarded to the line.
    bool queueForLine(const QString& id);
    QStringList queuedForLine(int limit, bool* ok);
    bool dequeue(const QStringList& ids);

    // A record with its steps; false when there is none (or on an error).
    bool find(const QString& id, UnitRecord& record);
    // Records without their steps, oldest first unless the filter says otherwise.
    QList<UnitRecord> select(const UnitFilter& filter, bool* ok);

private:
    QSqlQuery& prepared(const QString& sql);
    bool run(QSqlQuery& query);
    bool execute(const QString& sql);
    QVariant timeValue(const QDateTime& time) const;
    bool open(QString* error);

    SqlDialect dialect_;
    QString connectionName_;
    QSqlDatabase db_;
    QHash<QString, QSqlQuery> queries_;
    QString lastError_;
};
