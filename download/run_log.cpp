/*
 * Writes the batch log through one QFile guarded by a mutex, so open, close and append can be
 * called from several threads at once.
 */
#include "download/run_log.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>

#include "download/tool_settings.h"

QString RunLog::DefaultName(int mode)
{
    // UpgradeMode gives "log/update.<start time>.log" and any other mode gives
    // "log/download.<start time>.log", with the time taken at the moment of the call.
    return QStringLiteral("log/%1.%2.log")
        .arg(mode == ToolSettings::UpgradeMode ? QStringLiteral("update") : QStringLiteral("download"),
             QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-hh-mm-ss")));
}

bool RunLog::open(const QString& path, OpenMode mode)
{
    QMutexLocker lock(&mutex_);
    // Closing first lets open switch files; if the new open fails, the log stays closed and append
    // drops its lines.
    file_.close();
    // The result of mkpath is ignored: a folder that cannot be made shows up as the open failing.
    QDir().mkpath(QFileInfo(path).path());
    file_.setFileName(path);
    return file_.open(QIODevice::WriteOnly | (mode == Append ? QIODevice::Append : QIODevice::Truncate));
}

void RunLog::close()
{
    QMutexLocker lock(&mutex_);
    file_.close();
}

bool RunLog::isOpen()
{
    QMutexLocker lock(&mutex_);
    return file_.isOpen();
}

void RunLog::append(const QString& line)
{
    QMutexLocker lock(&mutex_);
    if (!file_.isOpen())
        return;
    file_.write(line.toUtf8() + '\n');
    file_.flush(); // a crash or Ctrl-C keeps what was logged
}
