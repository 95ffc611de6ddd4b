/*
 * Captures Qt messages from any thread into one static list guarded by mutex_, installing its
 * handler for its lifetime. The constructor gives the handler a fresh list before installing it,
 * and the destructor puts the previous handler back before freeing the list. The handler ignores
 * messages that come when no list exists.
 */
#include "tests/support/trace_capture.h"

#include <algorithm>

std::mutex TraceCapture::mutex_;
QStringList* TraceCapture::lines_ = nullptr;

TraceCapture::TraceCapture()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_ = new QStringList;
    }
    previous_ = qInstallMessageHandler(&TraceCapture::handler);
}

TraceCapture::~TraceCapture()
{
    // The previous handler goes back first, so no new message arrives at this handler once the
    // list is freed.
    qInstallMessageHandler(previous_);
    std::lock_guard<std::mutex> lock(mutex_);
    delete lines_;
    lines_ = nullptr;
}

void TraceCapture::handler(QtMsgType, const QMessageLogContext&, const QString& message)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (lines_)
        lines_->append(message);
}

QStringList TraceCapture::lines() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return *lines_;
}

bool TraceCapture::contains(const QString& text) const
{
    // Searches a copy, so the mutex is not held while matching and the handler can keep appending.
    const QStringList all = lines();
    return std::any_of(all.begin(), all.end(), [&](const QString& line) { return line.contains(text); });
}
