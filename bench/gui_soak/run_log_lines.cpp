#include "bench/gui_soak/run_log_lines.h"

#include <QDir>
#include <QFile>

void RunLogLines::update()
{
    const QDir dir(logDir_);
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly) || file.size() <= readUpTo_.value(name))
            continue;
        file.seek(readUpTo_.value(name));
        QByteArray text = partial_.take(name) + file.readAll();
        readUpTo_[name] = file.pos();
        // A line is only taken once its line feed is there.
        const qsizetype end = text.lastIndexOf('\n');
        partial_[name] = text.mid(end + 1);
        text.truncate(end + 1);
        for (const QByteArray& line : text.split('\n'))
            take(QString::fromUtf8(line));
    }
}

void RunLogLines::take(const QString& line)
{
    static const QString Open = QStringLiteral("Open port ");
    static const QString Close = QStringLiteral("Close port ");
    // Worker lines may begin with a time and the port; the phrase ends the line.
    const qsizetype open = line.lastIndexOf(Open);
    if (open >= 0)
        ++opened_[line.mid(open + Open.size())];
    const qsizetype close = line.lastIndexOf(Close);
    if (close >= 0)
        ++closed_[line.mid(close + Close.size())];
}
