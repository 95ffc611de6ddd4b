/*
 * Counts passed and failed runs for the session in a label and rewrites the label's text after
 * each counted run; canceled runs change neither the counts nor the text.
 */
#include "download/session_counter.h"

#include "download/download_worker.h"

SessionCounter::SessionCounter(QWidget* parent) : QLabel(parent)
{
    setObjectName(QStringLiteral("sessionCounter"));
    refresh();
}

void SessionCounter::count(int finishCode)
{
    if (finishCode == DownloadWorker::FinishPassed)
        ++passed_;
    else if (finishCode == DownloadWorker::FinishFailed)
        ++failed_;
    else
        return; // a canceled run says nothing about the units
    refresh();
}

void SessionCounter::refresh()
{
    const int judged = passed_ + failed_;
    // Yield is passed runs over judged runs, to one decimal: 3 passed and 1 failed give "75.0 %".
    // Before any judged run it shows "-", which avoids dividing by zero.
    const QString yield = judged ? QString::number(100.0 * passed_ / judged, 'f', 1) + QStringLiteral(" %")
                                 : QStringLiteral("-");
    setText(tr("Passed %1    Failed %2    Yield %3").arg(passed_).arg(failed_).arg(yield));
}
