/*
 * Brings a unit-record database up to the newest schema. It runs the Migrations table version by
 * version and writes each version it reaches into schema_version. One transaction covers the whole
 * call. SQLite takes its write lock at BEGIN IMMEDIATE and PostgreSQL takes an advisory
 * transaction lock, so a second opener waits and then finds the version already raised. %TIME% is
 * filled in for each dialect, and journal-only statements run only on SQLite.
 */
#include "records/unit_schema.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

namespace {

struct Migration {
    // Several entries can share a version; within that version they run in array order.
    int version;
    bool journalOnly; // the local outbox, which a line's database has no use for
    const char* sql;  // %TIME% stands for the dialect's time type
};

// Never edit a migration once it shipped: add the next one.
const Migration Migrations[] = {
    {1, false,
     "CREATE TABLE units ("
     " id TEXT PRIMARY KEY, station TEXT NOT NULL, port TEXT, mode TEXT, tool_version TEXT, operator TEXT,"
     " started_at %TIME%, finished_at %TIME%, result TEXT NOT NULL, code INTEGER, message TEXT, step INTEGER,"
     " chip_id TEXT, mbsn TEXT, psn TEXT, imei0 TEXT, imei1 TEXT, imei2 TEXT, imei3 TEXT, bt_address TEXT,"
     " station_flags TEXT, mbsn_before TEXT, psn_before TEXT, imei0_before TEXT, imei1_before TEXT,"
     " imei2_before TEXT, imei3_before TEXT, bt_address_before TEXT, station_flags_before TEXT,"
     " firmware_sha256 TEXT, lod_sha256 TEXT, cfp_sha256 TEXT, gps_sha256 TEXT)"},
    {1, false, "CREATE INDEX units_started_at ON units (started_at)"},
    {1, false, "CREATE INDEX units_mbsn ON units (mbsn)"},
    {1, false, "CREATE INDEX units_psn ON units (psn)"},
    {1, false, "CREATE INDEX units_imei0 ON units (imei0)"},
    {1, false,
     "CREATE TABLE unit_steps (unit_id TEXT NOT NULL REFERENCES units (id), position INTEGER NOT NULL,"
     " step INTEGER NOT NULL, name TEXT, ms INTEGER, PRIMARY KEY (unit_id, position))"},
    {1, false,
     "CREATE TABLE serials (kind TEXT NOT NULL CHECK (kind IN ('mbsn', 'psn')), value TEXT NOT NULL,"
     " station TEXT, reserved_at %TIME%, unit_id TEXT)"},
    {1, false, "CREATE UNIQUE INDEX serials_kind_value ON serials (kind, value)"},
    {1, true, "CREATE TABLE outbox (unit_id TEXT PRIMARY KEY)"},
    {2, false, "ALTER TABLE units ADD COLUMN blocks_unchanged INTEGER"},
};

// Any number; PostgreSQL's advisory lock that serialises migrations.
constexpr int MigrationLockKey = 0x766f7373;

// On failure the message begins with the first 60 characters of the statement, followed by the
// driver's error text.
bool Exec(QSqlDatabase& db, const QString& sql, QString* error)
{
    QSqlQuery query(db);
    if (query.exec(sql))
        return true;
    if (error)
        *error = QStringLiteral("%1: %2").arg(sql.left(60), query.lastError().text());
    return false;
}

bool CurrentVersion(QSqlDatabase& db, int& version, QString* error)
{
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("SELECT MAX(version) FROM schema_version"))) {
        if (error)
            *error = query.lastError().text();
        return false;
    }
    // MAX over an empty table gives NULL, which toInt reads as 0, so a new database starts at
    // version 0.
    version = query.next() ? query.value(0).toInt() : 0;
    return true;
}

bool Apply(QSqlDatabase& db, SqlDialect dialect, int from, QString* error)
{
    // Every %TIME% column becomes TEXT on SQLite and TIMESTAMPTZ on PostgreSQL.
    const QString timeType = dialect == SqlDialect::Sqlite ? QStringLiteral("TEXT") : QStringLiteral("TIMESTAMPTZ");
    // Versions run in order, starting after `from`. From version 1, for example, only version 2
    // runs, which adds blocks_unchanged. The whole table is scanned for each version.
    for (int version = from + 1; version <= UnitSchemaVersion(); ++version) {
        for (const Migration& m : Migrations) {
            if (m.version != version || (m.journalOnly && dialect != SqlDialect::Sqlite))
                continue;
            if (!Exec(db, QString::fromLatin1(m.sql).replace(QStringLiteral("%TIME%"), timeType), error))
                return false;
        }
        // A version is recorded only after all of its statements succeed, so schema_version gains
        // one row per version and MAX gives the newest.
        if (!Exec(db, QStringLiteral("INSERT INTO schema_version (version) VALUES (%1)").arg(version), error))
            return false;
    }
    return true;
}

} // namespace

int UnitSchemaVersion()
{
    // The version is derived from the table, so an entry with a higher number raises it with no
    // other change.
    int newest = 0;
    for (const Migration& m : Migrations)
        newest = qMax(newest, m.version);
    return newest;
}

bool MigrateUnitSchema(QSqlDatabase& db, SqlDialect dialect, QString* error)
{
    const bool sqlite = dialect == SqlDialect::Sqlite;
    // SQLite: the write lock from the start, so that two processes do not both migrate.
    if (!Exec(db, sqlite ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN"), error))
        return false;
    int version = 0;
    // SQLite skips the advisory lock. The first step that fails stops the chain, leaves done false
    // and leaves its message in `error`.
    const bool done =
        (sqlite || Exec(db, QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(MigrationLockKey), error)) &&
        Exec(db, QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)"), error) &&
        CurrentVersion(db, version, error);
    // A database written by a newer program is left untouched instead of being migrated.
    if (done && version > UnitSchemaVersion()) {
        // The rollback's own error is dropped, so the caller sees the version message.
        Exec(db, QStringLiteral("ROLLBACK"), nullptr);
        if (error)
            *error = QStringLiteral("the database has schema version %1; this program knows %2 at most")
                         .arg(version)
                         .arg(UnitSchemaVersion());
        return false;
    }
    // Any failure rolls back the whole transaction, including versions this call had already
    // applied.
    if (!done || !Apply(db, dialect, version, error)) {
        Exec(db, QStringLiteral("ROLLBACK"), nullptr);
        return false;
    }
    return Exec(db, QStringLiteral("COMMIT"), error);
}
