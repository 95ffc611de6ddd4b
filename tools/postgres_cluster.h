#pragma once
// A PostgreSQL server of a test's or a benchmark's own: a fresh cluster in a temporary
// folder (initdb), served on a Unix socket in that folder (pg_ctl), stopped
// and removed at the end. Run as the "postgres" user when the test runs as
// root. Every test that needs a line database uses it; a server that cannot
// start fails the test.

#include <QString>
#include <QTemporaryDir>

class PostgresCluster {
public:
    PostgresCluster();
    ~PostgresCluster();

    // initdb and start; false with the reason.
    bool start(QString* error);
    bool stop(QString* error = nullptr);
    bool restart(QString* error = nullptr);
    // A new, empty database.
    bool createDatabase(const QString& name, QString* error);
    // postgresql://vossel@/NAME?host=SOCKETDIR&port=PORT
    QString url(const QString& database) const;

private:
    bool runTool(const QString& tool, const QStringList& args, QString* error);

    QTemporaryDir dir_;
    bool running_ = false;
};
