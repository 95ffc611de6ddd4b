/*
 * Starts the download tool. It reads the command line, answers help and version before any
 * QApplication exists, then builds the application, enters a work directory, takes a
 * single-instance lock and shows the main window until the event loop ends. Each failure before
 * the event loop is reported through ReportStartError and returns 1 for bad arguments or -1 for
 * the work directory or the lock. A termination request shuts the window down and exits with the
 * requests' exit status.
 */
#include "download/program_entry.h"

#include "download/download_main_window.h"
#include "download/instance_lock.h"
#include "download/screenshot_tour.h"
#include "download/termination_requests.h"
#include "download/tool_version.h"
#include "download/work_directory.h"
#include "link/trace.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QStandardPaths>

#include <cstdio>
#include <cstdlib>

namespace {

// Nobody can see or dismiss a box on these platforms; a box there would hang
// the process, so the text goes to the error output only.
bool CanShowMessageBoxes()
{
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

// Every start error reaches the error output; the box is added only where a display can show it.
void ReportStartError(const QString& text)
{
    std::fprintf(stderr, "%s\n", qPrintable(text));
    if (CanShowMessageBoxes())
        QMessageBox::warning(nullptr, QObject::tr("Error"), text, QMessageBox::Ok);
}

// Empty when the platform reports no writable generic data folder.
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
    // Converted from argv in the local 8-bit encoding, so the options can be read before any
    // QApplication exists.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QCoreApplication::setApplicationName(QFileInfo(arguments.value(0)).fileName());
    QCoreApplication::setApplicationVersion(QLatin1String(ToolVersion));

    // Options first: --help and --version answer without a display.
    QCommandLineParser parser;
    parser.setApplicationDescription(QObject::tr("Writes firmware into GSM/GPS modules on many ports at once."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption workDirOption(
        QStringLiteral("workdir"),
        QObject::tr("Keep cfg/, log/, ramrun/ and tr/ in DIR (default: the program's folder when it holds cfg/, "
                    "else the per-user data folder)."),
        QStringLiteral("DIR"));
    parser.addOption(workDirOption);
    const QCommandLineOption tourOption(
        QStringLiteral("screenshot-tour"),
        QObject::tr("For the documentation's pictures: once the ports are connected, run one batch on all of them, "
                    "save pictures of the windows into DIR and quit (0 when every row passed)."),
        QStringLiteral("DIR"));
    const QCommandLineOption tourPortsOption(QStringLiteral("screenshot-ports"),
                                             QObject::tr("The number of ports the screenshot tour waits for (4)."),
                                             QStringLiteral("N"), QStringLiteral("4"));
    parser.addOption(tourOption);
    parser.addOption(tourPortsOption);
    // A first look, before Qt has taken its own options (-platform ...) out.
    parser.parse(arguments);
    if (parser.isSet(helpOption) || parser.isSet(QStringLiteral("help-all"))) {
        QString help = parser.helpText();
        help.replace(QLatin1String("<executable_name>"), QCoreApplication::applicationName());
        std::fputs(qPrintable(help), stdout);
        return 0;
    }
    if (parser.isSet(versionOption)) {
        std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()), ToolVersion);
        return 0;
    }

    QApplication app(argc, argv);
    // At once, so that no request finds the tool without its handler; those
    // that come before the window exists are delivered once it does.
    TerminationRequests terminationRequests;
    // QApplication::arguments() no longer holds the options Qt has taken, so this parse can report
    // its error text.
    if (!parser.parse(QApplication::arguments())) {
        ReportStartError(parser.errorText());
        return 1;
    }
    WorkDirectoryPlaces places;
    places.requested = parser.value(workDirOption);
    places.applicationDir = QApplication::applicationDirPath();
    places.userDataDir = PerUserDataDir();
    QString error;
    const QString workDir = ChooseWorkDirectory(places);
    if (!EnterWorkDirectory(workDir, &error)) {
        ReportStartError(error);
        return -1;
    }
    VosselTrace(0, "work directory: %s", qPrintable(workDir));

    // Taken only after the work directory is entered. The lock file lives in the runtime folder,
    // not in the work directory.
    InstanceLock instanceLock(InstanceLockPath());
    if (!instanceLock.tryLock(&error)) {
        // The lock's own error text is dropped in favour of a fixed message.
        ReportStartError(QObject::tr("You have already run an application."));
        return -1;
    }

    DownloadMainWindow window(nullptr, mode, {});
    // A termination ends the tool as a confirmed close does; a second one at once.
    QObject::connect(&terminationRequests, &TerminationRequests::requested, &window, [&window](int count) {
        // A second request does not wait for the shutdown: std::_Exit ends the process at once,
        // without running destructors or exit handlers.
        if (count > 1)
            std::_Exit(TerminationRequests::exitStatus());
        window.shutDown();
        QApplication::exit(TerminationRequests::exitStatus());
    });
    window.show();
    if (parser.isSet(tourOption)) {
        // toInt gives 0 for text that is not a number, so such a value also fails the check below.
        const int ports = parser.value(tourPortsOption).toInt();
        if (ports < 1) {
            ReportStartError(QObject::tr("--screenshot-ports takes a number of ports, not %1")
                                 .arg(parser.value(tourPortsOption)));
            return 1;
        }
        new ScreenshotTour(&window, parser.value(tourOption), ports);
    }
    return app.exec();
}
