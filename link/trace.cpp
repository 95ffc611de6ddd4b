#include "link/trace.h"

#include <QByteArray>
#include <QDebug>
#include <cstdarg>
#include <cstdio>

void VosselTrace(int, const char* format, ...)
{
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    qDebug().noquote() << QByteArray(line).trimmed();
}
