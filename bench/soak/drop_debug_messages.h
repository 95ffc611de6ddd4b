#pragma once
// A soak's message handler: the library's trace of every run (debug and info
// messages) would drown the report; warnings and worse still go to stderr.

#include <QString>
#include <QtGlobal>
#include <cstdio>

namespace soak {

inline void DropDebugMessages(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        std::fprintf(stderr, "%s\n", qPrintable(text));
}

} // namespace soak
