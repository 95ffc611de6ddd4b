/*
 * Runs a private PostgreSQL server inside this object's temporary folder. start() runs initdb to
 * create a data directory there, then hands over to restart(), which launches the server with
 * pg_ctl on a Unix socket in the same folder. createDatabase() and url() reach the server through
 * that socket, so start() must succeed before they are useful. All the PostgreSQL tools go through
 * runTool(), which switches to the postgres account when the process is root. running_ records
 * whether the server is up, so the destructor can stop it before the folder is removed.
 */
#include "tools/postgres_cluster.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <pwd.h>
#include <unistd.h>

namespace {

const QString BinDir = QStringLiteral("/usr/lib/postgresql/15/bin");
const QString User = QStringLiteral("vossel");
constexpr int Port = 5432; // names the socket file in our own folder only

bool AsRoot()
{
    return geteuid() == 0;
}

} // namespace

PostgresCluster::PostgresCluster()
{
    // The folder, including the data directory and the socket, is deleted when the object is
    // destroyed.
    dir_.setAutoRemove(true);
}

PostgresCluster::~PostgresCluster()
{
    // The destructor body runs before the dir_ member is destroyed, so the server is stopped
    // before its folder is deleted.
    if (running_)
        stop();
}

bool PostgresCluster::runTool(const QString& tool, const QStringList& args, QString* error)
{
    QProcess process;
    // With the channels merged, readAll() on failure returns stdout and stderr together in the
    // error text.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(dir_.path());
    const QString program = QDir(BinDir).filePath(tool);
    // PostgreSQL's server tools refuse to run as root, so as root the command becomes "runuser -u
    // postgres -- <tool> <args>".
    if (AsRoot())
        process.start(QStringLiteral("runuser"), QStringList{QStringLiteral("-u"), QStringLiteral("postgres"),
                                                             QStringLiteral("--"), program} + args);
    else
        process.start(program, args);
    // The wait is limited to 120000 ms, which is 2 minutes. A tool that has not finished by then
    // counts as failed, and only the output read so far goes into the message.
    const bool done = process.waitForFinished(120000);
    // Success needs a normal exit with code 0. A crash or a nonzero code falls through to the
    // error path.
    if (done && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return true;
    if (error)
        *error = QStringLiteral("%1 failed: %2").arg(tool, QString::fromLocal8Bit(process.readAll()));
    return false;
}

QString PostgresCluster::url(const QString& database) const
{
    return QStringLiteral("postgresql://%1@/%2?host=%3&port=%4").arg(User, database, dir_.path()).arg(Port);
}

bool PostgresCluster::start(QString* error)
{
    if (!dir_.isValid()) {
        *error = QStringLiteral("no temporary folder");
        return false;
    }
    // QTemporaryDir creates its folder readable by the owner only, so as root the folder is handed
    // to postgres so that initdb can create data inside it.
    if (AsRoot()) {
        const passwd* postgres = getpwnam("postgres");
        if (!postgres || chown(QFile::encodeName(dir_.path()).constData(), postgres->pw_uid, postgres->pw_gid) != 0) {
            *error = QStringLiteral("the folder cannot be given to the postgres user");
            return false;
        }
    }
    const QString data = QDir(dir_.path()).filePath(QStringLiteral("data"));
    // Sets up a superuser named User with trust authentication, so no password is asked, plus the
    // C locale and UTF8 encoding. --no-sync skips flushing the new files to disk.
    if (!runTool(QStringLiteral("initdb"),
                 {QStringLiteral("-D"), data, QStringLiteral("-U"), User, QStringLiteral("-A"), QStringLiteral("trust"),
                  QStringLiteral("--locale=C"), QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--no-sync")},
                 error))
        return false;
    // The launch itself is restart(), so a later stop() followed by restart() reuses the same data
    // directory.
    return restart(error);
}

bool PostgresCluster::restart(QString* error)
{
    const QString data = QDir(dir_.path()).filePath(QStringLiteral("data"));
    // -k places the socket in the folder and -p sets the port, which here only names the socket
    // file. An empty listen_addresses turns off TCP, and fsync=off trades durability for speed.
    const QString options = QStringLiteral("-k %1 -p %2 -c listen_addresses='' -c fsync=off").arg(dir_.path()).arg(Port);
    // -w makes pg_ctl return only once the server accepts connections. The server log goes to
    // server.log in the folder, and a failed start leaves running_ false.
    running_ = runTool(QStringLiteral("pg_ctl"),
                       {QStringLiteral("-D"), data, QStringLiteral("-o"), options, QStringLiteral("-l"),
                        QDir(dir_.path()).filePath(QStringLiteral("server.log")), QStringLiteral("-w"),
                        QStringLiteral("start")},
                       error);
    return running_;
}

bool PostgresCluster::stop(QString* error)
{
    const QString data = QDir(dir_.path()).filePath(QStringLiteral("data"));
    // Immediate mode stops without waiting for clients or a checkpoint, and -w waits until the
    // server has exited.
    const bool stopped = runTool(QStringLiteral("pg_ctl"),
                                 {QStringLiteral("-D"), data, QStringLiteral("-m"), QStringLiteral("immediate"),
                                  QStringLiteral("-w"), QStringLiteral("stop")},
                                 error);
    // A successful stop clears running_. A failed stop leaves it unchanged, so a server that was
    // never started stays marked as not running.
    running_ = running_ && !stopped;
    return stopped;
}

bool PostgresCluster::createDatabase(const QString& name, QString* error)
{
    // createdb connects through the socket folder and port as User, the superuser created by
    // initdb.
    return runTool(QStringLiteral("createdb"),
                   {QStringLiteral("-h"), dir_.path(), QStringLiteral("-p"), QString::number(Port), QStringLiteral("-U"),
                    User, name},
                   error);
}
