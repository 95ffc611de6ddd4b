#pragma once
// Library traces and warnings are not findings, and at fuzzing speed they would
// fill the log (and the disk) and slow every input down: debug output is
// switched off, so traces are not even formatted, and other messages are
// dropped. A fatal message still ends the process once the handler returns.

#include <QLoggingCategory>
#include <QtGlobal>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return 0;
}
