#pragma once
// A unit store of either kind for one test: the station's journal in a
// temporary folder, or a line's database on a cluster the test starts.

#include <gtest/gtest.h>

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <memory>

#include "records/database_url.h"
#include "records/unit_store.h"
#include "tools/postgres_cluster.h"

enum class Backend { Journal, Line };

// The ids of the records a store holds, oldest first.
inline QStringList RecordIds(UnitStore& store)
{
    bool ok = false;
    QStringList ids;
    for (const UnitRecord& r : store.select({}, &ok))
        ids << r.id;
    EXPECT_TRUE(ok) << qPrintable(store.lastError());
    return ids;
}

inline std::string BackendName(const ::testing::TestParamInfo<Backend>& info)
{
    return info.param == Backend::Journal ? "InTheJournal" : "InTheLineDatabase";
}

class RecordsFixture {
public:
    // Starts the server when `backend` needs one; fails the test when it cannot.
    void setUp(Backend backend)
    {
        backend_ = backend;
        ASSERT_TRUE(dir.isValid());
        if (backend == Backend::Line) {
            QString error;
            ASSERT_TRUE(cluster.start(&error)) << qPrintable(error);
            ASSERT_TRUE(cluster.createDatabase(QStringLiteral("units"), &error)) << qPrintable(error);
        }
    }

    // Where a writer or a store finds the records: the journal's path, or the line's URL.
    QString journalPath() const { return dir.filePath(QStringLiteral("db/units.sqlite")); }
    QString lineUrl() const { return cluster.url(QStringLiteral("units")); }

    // A new connection to the records.
    std::unique_ptr<UnitStore> openStore()
    {
        QString error;
        if (backend_ == Backend::Journal) {
            auto store = std::make_unique<UnitStore>(SqlDialect::Sqlite);
            EXPECT_TRUE(store->openJournal(journalPath(), &error)) << qPrintable(error);
            return store;
        }
        auto store = std::make_unique<UnitStore>(SqlDialect::Postgres);
        DatabaseUrl url;
        EXPECT_TRUE(DatabaseUrl::Parse(lineUrl(), url, &error)) << qPrintable(error);
        EXPECT_TRUE(store->openLine(url, &error)) << qPrintable(error);
        return store;
    }

    // One statement on a connection of the test's own, past the stores.
    bool exec(const QString& sql)
    {
        const QString name = QStringLiteral("records-fixture");
        bool done = false;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(
                backend_ == Backend::Journal ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL"), name);
            if (backend_ == Backend::Journal) {
                db.setDatabaseName(journalPath());
            } else {
                DatabaseUrl url;
                DatabaseUrl::Parse(lineUrl(), url, nullptr);
                url.apply(db);
            }
            QSqlQuery query(db);
            done = db.open() && query.exec(sql);
            EXPECT_TRUE(done) << qPrintable(sql) << ": " << qPrintable(query.lastError().text() + db.lastError().text());
        }
        QSqlDatabase::removeDatabase(name);
        return done;
    }

    QTemporaryDir dir;
    PostgresCluster cluster;

private:
    Backend backend_ = Backend::Journal;
};
