#include "download/program_entry.h"

#include "download/download_main_window.h"
#include "download/instance_lock.h"
#include "download/tool_version.h"
#include "download/work_directory.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QMessageBox>
#include <QStandardPaths>

#include <cstdio>

namespace {

// Nobody can see or dismiss a box on these platforms; a box there would hang
// the process, so the text goes to the error output only.
bool CanShowMessageBoxes()
{
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

void ReportStartError(const QString& text)
{
    std::fprintf(stderr, "%s\n", qPrintable(text));
    if (CanShowMessageBoxes())
        QMessageBox::warning(nullptr, QObject::tr("Error"), text, QMessageBox::Ok);
}

QString PerUserDataDir()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return base.isEmpty() ? QString() : QDir(base).filePath(QStringLiteral("vossel"));
}

QString InstanceLockPath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation))
        .filePath(QStringLiteral("%1.lock").arg(QLatin1String(InstanceLockName)));
}

} // namespace

int RunDownloadTool(int argc, char* argv[], int mode)
{
    QApplication app(argc, argv);
    QApplication::setApplicationVersion(QLatin1String(ToolVersion));

    QCommandLineParser parser;
    parser.setApplicationDescription(QObject::tr("Writes firmware into GSM/GPS modules on many ports at once."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption workDirOption(
        QStringLiteral("workdir"),
        QObject::tr("Keep cfg/, log/, ramrun/ and tr/ in DIR (default: the program's folder when it holds cfg/, "
                    "else the per-user data folder)."),
        QStringLiteral("DIR"));
    parser.addOption(workDirOption);
    parser.process(app);

    WorkDirectoryPlaces places;
    places.requested = parser.value(workDirOption);
    places.applicationDir = QApplication::applicationDirPath();
    places.userDataDir = PerUserDataDir();
    QString error;
    if (!EnterWorkDirectory(ChooseWorkDirectory(places), &error)) {
        ReportStartError(error);
        return -1;
    }

    InstanceLock instanceLock(InstanceLockPath());
    if (!instanceLock.tryLock(&error)) {
        ReportStartError(QObject::tr("You have already run an application."));
        return -1;
    }

    DownloadMainWindow window(nullptr, mode, {});
    window.show();
    return app.exec();
}
