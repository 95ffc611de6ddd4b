#pragma once
// Command line of vossel-flash. It names the ports and what differs from the
// tool settings of the current directory; the settings themselves come from
// cfg/download.ini or cfg/upgrade.ini as in the GUI.

#include <QMap>
#include <QString>
#include <QStringList>

struct SerialNumbers {
    QString mbsn;
    QString psn;
};

struct FlashOptions {
    int mode = 0;                          // ToolSettings::DownloadMode or UpgradeMode
    QMap<QString, QString> settings;       // tool-settings keys and values, in the INI's syntax
    QMap<QString, SerialNumbers> serials;  // by port name
    QString jsonReport;                    // empty: no report file
    QString logFile;                       // empty: the GUI's "log/<mode>.<time>.log"
    QString traceFile;                     // empty: the library trace is dropped
    QString ramrunDir;                     // empty: "ramrun/" of the current directory
    QString station;                       // empty: the setting stationName
    QString database;                      // empty: the setting unitDatabase
    QStringList ports;
};

enum class ParseResult { Run, Help, Error };

// Fills `options` from the arguments (without the program name). On Error,
// `message` says what is wrong; on Help it holds the help text.
ParseResult ParseFlashOptions(const QStringList& arguments, FlashOptions& options, QString& message);
QString FlashUsageLine();
