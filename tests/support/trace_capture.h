#pragma once
// Collects the library's trace lines (Qt's debug output) while it lives, from
// every thread; the handler before it is put back at its end.

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <mutex>

class TraceCapture {
public:
    TraceCapture();
    ~TraceCapture();
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    QStringList lines() const;
    // Whether a line holds `text`.
    bool contains(const QString& text) const;

private:
    static void handler(QtMsgType, const QMessageLogContext&, const QString& message);
    static std::mutex mutex_;
    static QStringList* lines_;
    QtMessageHandler previous_ = nullptr;
};
