#pragma once
// Command line of vossel-flash.

#include <QString>
#include <QStringList>

struct FlashOptions {
    QString firmware;
    QString jsonReport;  // empty: no report file
    QString ramrunDir;   // empty: "ramrun/" of the current directory
    QString traceFile;   // empty: the library trace is dropped
    QStringList ports;
    bool help = false;
};

// False with a message in `error` for unknown options, missing values or no ports.
bool ParseFlashOptions(const QStringList& arguments, FlashOptions& options, QString& error);

const char* FlashUsage();
