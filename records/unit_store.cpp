/*
 * Wraps one named Qt SQL connection, either the SQLite journal or the PostgreSQL line database,
 * behind methods that store run records with their steps, reserve and link serial numbers, keep an
 * outbox of record ids, and read records back. openJournal or openLine first drops any earlier
 * connection, then open() sets SQLite to WAL and migrates the schema. Later statements go through
 * prepared(), which caches one QSqlQuery per SQL text until close() clears them, and run(), which
 * keeps the failure text in lastError_. Times are bound through timeValue so each dialect gets a
 * UTC value of its own type.
 */
#include "records/unit_store.h"

#include <QAtomicInt>
#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlRecord>

#include "records/database_url.h"
#include "records/serial_draw.h"

namespace {

// How long a statement waits for another process's write lock on the journal.
constexpr int JournalBusyTimeoutMs = 1000;

// Each store takes its own connection name, because QSqlDatabase registers connections
// process-wide by name and a second addDatabase under one name would replace the first store's
// connection.
QAtomicInt connectionCounter;

// The filter's glob becomes a LIKE pattern, so "35*1?" becomes "35%1_"; a '%' or '_' typed in the
// glob passes through and acts as a LIKE wildcard too.
QString LikePattern(const QString& glob)
{
    QString like = glob;
    like.replace(QLatin1Char('*'), QLatin1Char('%')).replace(QLatin1Char('?'), QLatin1Char('_'));
    return like;
}

// Placeholders(3) gives "?, ?, ?"; a count of zero gives an empty string.
QString Placeholders(int count)
{
    QStringList marks;
    for (int i = 0; i < count; ++i)
        marks << QStringLiteral("?");
    return marks.join(QStringLiteral(", "));
}

// Column name to value for the current row, the form UnitFromValues reads.
QVariantMap RowValues(const QSqlQuery& query)
{
    QVariantMap values;
    const QSqlRecord row = query.record();
    for (int i = 0; i < row.count(); ++i)
        values.insert(row.fieldName(i), query.value(i));
    return values;
}

} // namespace

UnitStore::UnitStore(SqlDialect dialect)
    : dialect_(dialect)
    , connectionName_(QStringLiteral("vossel-units-%1").arg(connectionCounter.fetchAndAddRelaxed(1)))
{
}

UnitStore::~UnitStore()
{
    close();
}

bool UnitStore::isOpen() const
{
    return db_.isValid() && db_.isOpen();
}

void UnitStore::close()
{
    // The cached queries and db_ both hold the connection, so both are released before
    // removeDatabase, which would otherwise find the connection still in use.
    queries_.clear();
    if (db_.isValid()) {
        db_.close();
        db_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(connectionName_);
    }
}

bool UnitStore::openJournal(const QString& path, QString* error)
{
    close();
    // SQLite creates a missing database file but not its folder, so the folder is made first.
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        if (error)
            *error = QStringLiteral("the unit journal %1 cannot be created: no folder %2").arg(path, folder);
        return false;
    }
    db_ = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName_);
    db_.setDatabaseName(path);
    // A statement waits up to this long for another process's lock before failing with a busy
    // error.
    db_.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(JournalBusyTimeoutMs));
    QString why;
    if (!open(&why)) {
        if (error)
            *error = QStringLiteral("the unit journal %1 cannot be used: %2").arg(path, why);
        // Closing on failure releases the connection name and leaves isOpen() false.
        close();
        return false;
    }
    return true;
}

bool UnitStore::openLine(const DatabaseUrl& url, QString* error)
{
    close();
    db_ = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connectionName_);
    url.apply(db_);
    QString why;
    if (!open(&why)) {
        if (error)
            *error = QStringLiteral("the line database %1 cannot be reached: %2").arg(url.display(), why);
        close();
        return false;
    }
    return true;
}

bool UnitStore::open(QString* error)
{
    // Both callers pass a local string, so error is never null here, unlike in the public openers.
    if (!db_.open()) {
        *error = db_.lastError().text();
        return false;
    }
    if (dialect_ == SqlDialect::Sqlite) {
        QSqlQuery query(db_);
        // WAL: readers (vossel-units, the Units window) never block the writer.
        if (!query.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !query.next() ||
            query.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0) {
            *error = query.lastError().isValid() ? query.lastError().text() : QStringLiteral("no WAL journal");
            return false;
        }
        if (!query.exec(QStringLiteral("PRAGMA synchronous=NORMAL"))) {
            *error = query.lastError().text();
            return false;
        }
    }
    return MigrateUnitSchema(db_, dialect_, error);
}

// One query per distinct SQL text, prepared once per connection. Callers finish with a returned
// reference before asking for another, since a new insert into the hash may move its entries.
QSqlQuery& UnitStore::prepared(const QString& sql)
{
    auto it = queries_.find(sql);
    if (it == queries_.end()) {
        it = queries_.insert(sql, QSqlQuery(db_));
        it->prepare(sql);
    }
    return *it;
}

bool UnitStore::run(QSqlQuery& query)
{
    if (query.exec())
        return true;
    lastError_ = query.lastError().text();
    return false;
}

// SQLite stores times as ISO text in UTC, PostgreSQL receives a UTC QDateTime. An invalid time
// becomes a null of the matching type, so the column gets NULL.
QVariant UnitStore::timeValue(const QDateTime& time) const
{
    if (!time.isValid())
        return QVariant(QMetaType(dialect_ == SqlDialect::Sqlite ? QMetaType::QString : QMetaType::QDateTime));
    return dialect_ == SqlDialect::Sqlite ? QVariant(IsoUtc(time)) : QVariant(time.toUTC());
}

bool UnitStore::execute(const QString& sql)
{
    // Not prepared: PostgreSQL prepares no transaction statements.
    QSqlQuery q(db_);
    if (q.exec(sql))
        return true;
    lastError_ = q.lastError().text();
    return false;
}

bool UnitStore::begin()
{
    return execute(QStringLiteral("BEGIN"));
}

bool UnitStore::commit()
{
    return execute(QStringLiteral("COMMIT"));
}

void UnitStore::rollback()
{
    const QString error = lastError_;
    execute(QStringLiteral("ROLLBACK"));
    lastError_ = error; // the failure that made the caller roll back
}

bool UnitStore::insert(const UnitRecord& record, bool* inserted)
{
    // Built once per process from UnitColumns, so the column order matches the order of
    // UnitValues.
    static const QString sql = QStringLiteral("INSERT INTO units (%1) VALUES (%2) ON CONFLICT (id) DO NOTHING")
                                   .arg(UnitColumns().join(QStringLiteral(", ")), Placeholders(UnitColumns().size()));
    QSqlQuery& q = prepared(sql);
    const QVariantList values = UnitValues(record);
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, values[i].metaType().id() == QMetaType::QDateTime ? timeValue(values[i].toDateTime()) : values[i]);
    if (!run(q))
        return false;
    // Zero rows affected means ON CONFLICT skipped an id already stored; the steps are then not
    // written again, so a record forwarded twice gets its steps once.
    const bool added = q.numRowsAffected() > 0;
    if (inserted)
        *inserted = added;
    if (!added)
        return true;
    if (record.steps.isEmpty())
        return true;
    // One statement for all of a run's steps: a batch of records is written
    // statement by statement, and the steps were most of them.
    QStringList rows;
    // For three steps this gives "(?, ?, ?, ?, ?), (?, ?, ?, ?, ?), (?, ?, ?, ?, ?)" with 15
    // binds; each step count has its own cached statement. Position i keeps the run's order, which
    // find reads back.
    for (int i = 0; i < record.steps.size(); ++i)
        rows << QStringLiteral("(?, ?, ?, ?, ?)");
    QSqlQuery& step =
        prepared(QStringLiteral("INSERT INTO unit_steps (unit_id, position, step, name, ms) VALUES %1").arg(rows.join(QStringLiteral(", "))));
    int n = 0;
    for (int i = 0; i < record.steps.size(); ++i) {
        const UnitStep& s = record.steps[i];
        step.bindValue(n++, record.id);
        step.bindValue(n++, i);
        step.bindValue(n++, s.step);
        step.bindValue(n++, s.name);
        step.bindValue(n++, s.ms);
    }
    return run(step);
}

bool UnitStore::linkSerials(const UnitRecord& record)
{
    // Failed or canceled runs own no numbers; only a passed record links them.
    if (!record.passed())
        return true;
    // An existing row, reserved or owned, keeps its station and reserved_at; only unit_id moves to
    // this record, so the latest passed unit carrying a number owns it.
    QSqlQuery& q = prepared(QStringLiteral(
        "INSERT INTO serials (kind, value, station, reserved_at, unit_id) VALUES (?, ?, ?, ?, ?)"
        " ON CONFLICT (kind, value) DO UPDATE SET unit_id = excluded.unit_id"));
    const QPair<QString, QString> numbers[] = {{QStringLiteral("mbsn"), record.mbsn}, {QStringLiteral("psn"), record.psn}};
    // Empty numbers are skipped; the first failing statement stops the loop and leaves the error
    // in lastError_.
    for (const auto& [kind, value] : numbers) {
        if (value.isEmpty())
            continue;
        q.bindValue(0, kind);
        q.bindValue(1, value);
        q.bindValue(2, record.station);
        q.bindValue(3, timeValue(record.finishedAt));
        q.bindValue(4, record.id);
        if (!run(q))
            return false;
    }
    return true;
}

Reservation UnitStore::reserve(const QString& kind, const QString& value, const QString& station)
{
    QSqlQuery& q = prepared(QStringLiteral(
        "INSERT INTO serials (kind, value, station, reserved_at) VALUES (?, ?, ?, ?) ON CONFLICT (kind, value) DO NOTHING"));
    q.bindValue(0, kind);
    q.bindValue(1, value);
    q.bindValue(2, station);
    q.bindValue(3, timeValue(QDateTime::currentDateTimeUtc()));
    if (!run(q))
        return Reservation::Failed;
    // Taken means a row of that kind and value existed already, whether it was only reserved or
    // owned by a unit.
    return q.numRowsAffected() > 0 ? Reservation::Reserved : Reservation::Taken;
}

QString UnitStore::firstFreeFrom(const QString& kind, const QString& start, int window, bool* ok)
{
    // Byte order, in which numbers of one width sort as numbers.
    const QString ordered = dialect_ == SqlDialect::Sqlite ? QStringLiteral("value") : QStringLiteral("value COLLATE \"C\"");
    QSqlQuery& q = prepared(QStringLiteral("SELECT value FROM serials WHERE kind = ? AND length(value) = ? AND %1 >= ?"
                                           " ORDER BY %1 LIMIT ?")
                                .arg(ordered));
    // Walks the taken values, at most window at a time, while each equals expected. For start
    // "0005", window 3 and taken 0005, 0006, 0008, expected goes 0005, 0006, 0007, and the third
    // row, 0008, differs, so "0007" is returned.
    QString expected = start;
    bool wrapped = false;
    for (;;) {
        q.bindValue(0, kind);
        q.bindValue(1, static_cast<int>(start.size()));
        q.bindValue(2, expected);
        q.bindValue(3, window);
        if (!(*ok = run(q)))
            return {};
        int rows = 0;
        bool gap = false;
        while (!gap && q.next()) {
            ++rows;
            const QString taken = q.value(0).toString();
            if (taken != expected) {
                gap = true; // `expected` lies between two taken numbers
                break;
            }
            const QString next = NextSerial(expected);
            if (next < expected) { // wrapped past the largest number of the width
                if (wrapped) {
                    q.finish();
                    return {};
                }
                wrapped = true;
                expected = next;
                // Setting rows to window forces another query, starting from the wrapped value.
                rows = window; // read on from the smallest number
                break;
            }
            expected = next;
            // After one wrap, coming back to start means the whole width has been walked and every
            // number is taken.
            if (wrapped && expected == start) {
                q.finish();
                return {};
            }
        }
        q.finish();
        // Fewer rows than window means expected lies past the last taken number of that width, so
        // it is free; a full window with no gap reads the next window.
        if (gap || rows < window)
            return expected;
    }
}

QString UnitStore::owner(const QString& kind, const QString& value, bool* ok)
{
    QSqlQuery& q = prepared(
        QStringLiteral("SELECT unit_id FROM serials WHERE kind = ? AND value = ? AND unit_id IS NOT NULL"));
    q.bindValue(0, kind);
    q.bindValue(1, value);
    *ok = run(q);
    const QString id = *ok && q.next() ? q.value(0).toString() : QString();
    q.finish();
    return id;
}

bool UnitStore::queueForLine(const QString& id)
{
    // ON CONFLICT keeps one outbox row per record, however often it is queued.
    QSqlQuery& q = prepared(QStringLiteral("INSERT INTO outbox (unit_id) VALUES (?) ON CONFLICT (unit_id) DO NOTHING"));
    q.bindValue(0, id);
    return run(q);
}

QStringList UnitStore::queuedForLine(int limit, bool* ok)
{
    // rowid is SQLite's implicit row number, so this reads the oldest queued ids first, and only
    // on the journal.
    QSqlQuery& q = prepared(QStringLiteral("SELECT unit_id FROM outbox ORDER BY rowid LIMIT ?"));
    q.bindValue(0, limit);
    QStringList ids;
    *ok = run(q);
    while (*ok && q.next())
        ids << q.value(0).toString();
    q.finish();
    return ids;
}

bool UnitStore::dequeue(const QStringList& ids)
{
    QSqlQuery& q = prepared(QStringLiteral("DELETE FROM outbox WHERE unit_id = ?"));
    // One delete per id. The first failure stops the loop, and the caller's transaction rolls back
    // the deletes already done.
    for (const QString& id : ids) {
        q.bindValue(0, id);
        if (!run(q))
            return false;
    }
    return true;
}

bool UnitStore::find(const QString& id, UnitRecord& record)
{
    QSqlQuery& q = prepared(QStringLiteral("SELECT %1 FROM units WHERE id = ?").arg(UnitColumns().join(QStringLiteral(", "))));
    q.bindValue(0, id);
    const bool found = run(q) && q.next();
    if (found)
        record = UnitFromValues(RowValues(q));
    q.finish(); // an open read would pin this connection's snapshot
    if (!found)
        return false;
    QSqlQuery& s = prepared(QStringLiteral("SELECT step, name, ms FROM unit_steps WHERE unit_id = ? ORDER BY position"));
    s.bindValue(0, id);
    // On a failed step read, record already holds the row's columns but the call returns false.
    if (!run(s))
        return false;
    while (s.next())
        record.steps << UnitStep{s.value(0).toInt(), s.value(1).toString(), s.value(2).toLongLong()};
    s.finish();
    return true;
}

QList<UnitRecord> UnitStore::select(const UnitFilter& f, bool* ok)
{
    // Each non-empty filter field adds one condition, and all are joined by AND; binds keeps the
    // order of the ? marks. With station "S1" and imeiPattern "35*" the binds are S1 followed by
    // four copies of 35%.
    QStringList where;
    QVariantList binds;
    const auto add = [&](const QString& condition, const QVariantList& values) {
        where << condition;
        binds << values;
    };
    if (f.since.isValid())
        add(QStringLiteral("started_at >= ?"), {timeValue(f.since)});
    if (f.until.isValid())
        add(QStringLiteral("started_at < ?"), {timeValue(f.until)});
    if (!f.station.isEmpty())
        add(QStringLiteral("station = ?"), {f.station});
    if (!f.result.isEmpty())
        add(QStringLiteral("result = ?"), {f.result});
    if (!f.mbsnPattern.isEmpty())
        add(QStringLiteral("mbsn LIKE ?"), {LikePattern(f.mbsnPattern)});
    if (!f.imeiPattern.isEmpty()) {
        const QString like = LikePattern(f.imeiPattern);
        add(QStringLiteral("(imei0 LIKE ? OR imei1 LIKE ? OR imei2 LIKE ? OR imei3 LIKE ?)"), {like, like, like, like});
    }
    if (!f.firmwarePrefix.isEmpty()) {
        // A prefix match on either hash, with the prefix lowercased first.
        const QString like = f.firmwarePrefix.toLower() + QLatin1Char('%');
        add(QStringLiteral("(firmware_sha256 LIKE ? OR lod_sha256 LIKE ?)"), {like, like});
    }
    if (!f.identity.isEmpty()) {
        QStringList any;
        // Twelve equality tests, current and former numbers, each with its own copy of the
        // identity.
        for (const char* column : {"mbsn", "psn", "imei0", "imei1", "imei2", "imei3", "mbsn_before", "psn_before",
                                   "imei0_before", "imei1_before", "imei2_before", "imei3_before"}) {
            any << QStringLiteral("%1 = ?").arg(QLatin1String(column));
            binds << f.identity;
        }
        where << QStringLiteral("(%1)").arg(any.join(QStringLiteral(" OR ")));
    }
    QString sql = QStringLiteral("SELECT %1 FROM units").arg(UnitColumns().join(QStringLiteral(", ")));
    if (!where.isEmpty())
        sql += QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND "));
    // id breaks ties between equal start times, so the order is the same on every read.
    sql += f.newestFirst ? QStringLiteral(" ORDER BY started_at DESC, id") : QStringLiteral(" ORDER BY started_at, id");
    if (f.limit > 0)
        sql += QStringLiteral(" LIMIT %1").arg(f.limit);
    // Not cached through prepared(), since the SQL text changes with the filter; forward-only
    // reads each row once without keeping earlier rows.
    QSqlQuery q(db_);
    q.setForwardOnly(true);
    q.prepare(sql);
    for (int i = 0; i < binds.size(); ++i)
        q.bindValue(i, binds[i]);
    QList<UnitRecord> records;
    *ok = run(q);
    while (*ok && q.next())
        records << UnitFromValues(RowValues(q));
    return records;
}
