#include "link/trace.h"

#include <QByteArray>
#include <QDebug>
#include <QLoggingCategory>
#include <cstdarg>
#include <cstdio>

void VosselTrace(int, const char* format, ...)
{
    // Nothing to format while Qt's debug output is switched off (QT_LOGGING_RULES).
    const QLoggingCategory* category = QLoggingCategory::defaultCategory();
    if (category && !category->isDebugEnabled())
        return;
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    qDebug().noquote() << QByteArray(line).trimmed();
}
