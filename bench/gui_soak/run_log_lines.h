#pragma once
// The run logs of a work directory read as they grow: how many times each
// port's run opened and closed its port ("Open port COM3", "Close port COM3").
// Only what was appended since the last look is read, so the soak can look
// after every action.

#include <QMap>
#include <QString>

class RunLogLines {
public:
    explicit RunLogLines(QString logDir) : logDir_(std::move(logDir)) {}

    // Reads what the logs gained since the last call.
    void update();
    int opened(const QString& port) const { return opened_.value(port); }
    int closed(const QString& port) const { return closed_.value(port); }

private:
    void take(const QString& line);

    QString logDir_;
    QMap<QString, qint64> readUpTo_;  // per file: bytes taken
    QMap<QString, QByteArray> partial_; // per file: a line not yet ended
    QMap<QString, int> opened_;
    QMap<QString, int> closed_;
};
