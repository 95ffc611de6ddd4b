#include "records/database_url.h"

#include <QSqlDatabase>
#include <QUrl>
#include <QUrlQuery>

namespace {

// A server that does not answer must not hold a run for long.
constexpr int ConnectTimeoutSeconds = 3;

bool Fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

} // namespace

bool DatabaseUrl::Parse(const QString& text, DatabaseUrl& url, QString* error)
{
    const QUrl parsed(text, QUrl::StrictMode);
    const QString scheme = parsed.scheme();
    if (!parsed.isValid() || (scheme != QLatin1String("postgresql") && scheme != QLatin1String("postgres")))
        return Fail(error, QStringLiteral("%1 is no database URL (postgresql://USER@HOST[:PORT]/DB)").arg(text));
    url = DatabaseUrl();
    url.user = parsed.userName();
    url.password = parsed.password();
    url.host = parsed.host();
    url.port = parsed.port(5432);
    url.database = parsed.path().mid(1);
    const QUrlQuery query(parsed);
    if (query.hasQueryItem(QStringLiteral("host")))
        url.host = query.queryItemValue(QStringLiteral("host"), QUrl::FullyDecoded);
    if (query.hasQueryItem(QStringLiteral("port"))) {
        bool ok = false;
        url.port = query.queryItemValue(QStringLiteral("port")).toInt(&ok);
        if (!ok || url.port <= 0 || url.port > 65535)
            return Fail(error, QStringLiteral("%1: the port is no number").arg(text));
    }
    if (url.user.isEmpty() || url.database.isEmpty() || url.database.contains(QLatin1Char('/')))
        return Fail(error, QStringLiteral("%1 names no user or no database (postgresql://USER@HOST[:PORT]/DB)").arg(text));
    if (url.host.isEmpty())
        return Fail(error, QStringLiteral("%1 names no host (postgresql://USER@/DB?host=SOCKETDIR for a socket)").arg(text));
    return true;
}

QString DatabaseUrl::display() const
{
    if (host.startsWith(QLatin1Char('/')))
        return QStringLiteral("postgresql://%1@/%2?host=%3&port=%4").arg(user, database, host).arg(port);
    return QStringLiteral("postgresql://%1@%2:%3/%4").arg(user, host).arg(port).arg(database);
}

void DatabaseUrl::apply(QSqlDatabase& db) const
{
    db.setUserName(user);
    db.setPassword(password);
    db.setHostName(host);
    db.setPort(port);
    db.setDatabaseName(database);
    db.setConnectOptions(QStringLiteral("connect_timeout=%1").arg(ConnectTimeoutSeconds));
}
