#pragma once
// The counter strip of the tool's window: how many runs passed and failed
// since the tool started, and the yield.

#include <QLabel>

class SessionCounter : public QLabel {
    Q_OBJECT

public:
    explicit SessionCounter(QWidget* parent = nullptr);

    int passed() const { return passed_; }
    int failed() const { return failed_; }

public slots:
    // A run ended with the worker's finish code (0 passed, 1 failed, 2 canceled).
    void count(int finishCode);

private:
    void refresh();

    int passed_ = 0;
    int failed_ = 0;
};
