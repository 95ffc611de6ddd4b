/*
 * Collects Qt messages while an instance lives, into a list and a mutex held as function-local
 * statics. Each new instance empties the list first, so only messages from its own lifetime are
 * seen. The destructor restores the handler found at construction but keeps the collected lines.
 */
#pragma once
// Collects the library's trace lines (Qt's debug output) while it lives.

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <algorithm>
#include <mutex>

// The list is never freed, so collect needs no null check even for a message that comes just after
// destruction.
class TraceLines {
public:
    TraceLines()
    {
        {
            std::lock_guard lock(mutex());
            lines().clear(); // only what comes while this one lives
        }
        previous_ = qInstallMessageHandler(&TraceLines::collect);
    }
    ~TraceLines() { qInstallMessageHandler(previous_); }
    bool has(const QString& text) const
    {
        std::lock_guard lock(mutex());
        // The lock is held during the whole search, so the messages being matched cannot change
        // halfway.
        return std::any_of(lines().begin(), lines().end(), [&](const QString& l) { return l.contains(text); });
    }

private:
    static std::mutex& mutex()
    {
        // Function-local statics are built once on first use, thread-safely, and need no
        // definition in a source file.
        static std::mutex m;
        return m;
    }
    static QStringList& lines()
    {
        static QStringList l;
        return l;
    }
    static void collect(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        std::lock_guard lock(mutex());
        lines().append(message);
    }
    QtMessageHandler previous_ = nullptr;
};
