#pragma once
// The schema of the unit records, as numbered migrations kept here: a
// database of any earlier version is brought up to the newest one when it
// is opened. The station's journal (SQLite) and a line's database
// (PostgreSQL) share the schema; the journal also keeps the outbox of
// records not yet forwarded to the line.

#include <QString>

class QSqlDatabase;

enum class SqlDialect { Sqlite, Postgres };

// The version the newest migration leaves.
int UnitSchemaVersion();
// Runs every migration the database has not seen, each in its own
// transaction; concurrent openers of one PostgreSQL database take turns.
// False with `error` when a statement fails or the database is newer than
// this program knows.
bool MigrateUnitSchema(QSqlDatabase& db, SqlDialect dialect, QString* error);
