#pragma once
// The log of one batch: every worker line, one per line, UTF-8, no time
// stamp of its own. Named "log/<mode word>.<batch start>.log" unless the
// front end names a file. Lines may come from every port's thread at once.

#include <QFile>
#include <QMutex>
#include <QString>

class RunLog {
public:
    // "log/download.2026-01-31-12-00-00.log" ("update" in upgrade mode), from the current directory.
    static QString DefaultName(int mode);

    enum OpenMode { Truncate, Append };

    // Creates the file's folder when missing; false when the file cannot be
    // opened (the batch runs without a log).
    bool open(const QString& path, OpenMode mode = Truncate);
    void close();
    bool isOpen();
    QString fileName() const { return file_.fileName(); }
    void append(const QString& line);

private:
    QMutex mutex_;
    QFile file_;
};
