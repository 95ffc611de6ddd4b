/*
 * Picks the work folder and makes it the current directory, creating it first when needed.
 */
#include "download/work_directory.h"

#include <QDir>
#include <QFileInfo>

QString ChooseWorkDirectory(const WorkDirectoryPlaces& places)
{
    if (!places.requested.isEmpty())
        return places.requested;
    // Only a cfg directory counts here; a plain file named cfg does not.
    if (QFileInfo(QDir(places.applicationDir).filePath(QStringLiteral("cfg"))).isDir())
        return places.applicationDir;
    return places.userDataDir;
}

bool EnterWorkDirectory(const QString& dir, QString* error)
{
    if (dir.isEmpty()) {
        *error = QStringLiteral("no work directory: the per-user data folder is unknown");
        return false;
    }
    // mkpath also succeeds when the folder already exists, so only a failure to create it stops
    // here.
    if (!QDir().mkpath(dir)) {
        *error = QStringLiteral("cannot create the work directory %1").arg(dir);
        return false;
    }
    if (!QDir::setCurrent(dir)) {
        *error = QStringLiteral("cannot enter the work directory %1").arg(dir);
        return false;
    }
    return true;
}
