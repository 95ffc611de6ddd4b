#pragma once
// A line database named by a connection URI in libpq's forms:
//   postgresql://USER[:PASSWORD]@HOST[:PORT]/DB
//   postgresql://USER@/DB?host=SOCKETDIR&port=PORT

#include <QString>

class QSqlDatabase;

struct DatabaseUrl {
    QString user;
    QString password;
    QString host; // a host name, or the folder of a Unix socket
    int port = 5432;
    QString database;

    // False with `error` saying what is wrong; an empty text is no URL.
    static bool Parse(const QString& text, DatabaseUrl& url, QString* error);
    // The URL without its password, for messages.
    QString display() const;
    // Sets the connection parameters of a PostgreSQL connection.
    void apply(QSqlDatabase& db) const;
};
