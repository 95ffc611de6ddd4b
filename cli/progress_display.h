#pragma once
// Live progress of many ports. On a terminal one line per port is redrawn in
// place; otherwise a plain line is printed now and then, and one per port
// when it finishes, so logs stay readable.

#include <QList>
#include <QString>
#include <cstdio>


struct PortProgress {
    QString port;
    int step = 0;         // the worker's step number; 0 before the first
    int percent = 0;
    bool finished = false;
    QString outcome; // once finished
};

class ProgressDisplay {
public:
    ProgressDisplay(std::FILE* out, bool terminal);
    // Called periodically with the state of every port, in a fixed order.
    void update(const QList<PortProgress>& ports, double elapsedSeconds);
    void note(const QString& line);

private:
    void redraw(const QList<PortProgress>& ports);
    void printPlain(const QList<PortProgress>& ports, double elapsedSeconds);

    std::FILE* out_;
    bool terminal_;
    int drawnLines_ = 0;
    double lastPlainPrint_ = -1e9;
    QList<bool> reportedFinished_;
};

QString ProgressLine(const PortProgress& port);
