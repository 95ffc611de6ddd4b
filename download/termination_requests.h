#pragma once
// The operating system's requests to end the program: an interrupt from the
// terminal (Ctrl-C), a termination (kill, a shutdown) and a hang-up (the
// terminal or the session went away). A handler counts them and wakes the
// thread that made the object, where they arrive as `requested` once its
// event loop runs; `count()` tells about those that came before.
//
// A program that still runs one second after the second request ends then
// with SIGALRM, so that an operator who asks twice is never left waiting.
//
// One object per process, made on the thread of the main event loop; its
// destructor gives the three signals their default actions back.

#include <QObject>

class QSocketNotifier;

class TerminationRequests : public QObject {
    Q_OBJECT

public:
    explicit TerminationRequests(QObject* parent = nullptr);
    ~TerminationRequests() override;
    TerminationRequests(const TerminationRequests&) = delete;
    TerminationRequests& operator=(const TerminationRequests&) = delete;

    // The requests so far, also those not delivered yet.
    static int count();
    // The status of a program ended by the latest request, as a shell reports
    // a signal's end: 128 + its number (130 for Ctrl-C); 0 before any request.
    static int exitStatus();

signals:
    // `count`: 1 for the first request, 2 for the second, ...
    void requested(int count);

private:
    void deliver();

    QSocketNotifier* notifier_ = nullptr;
    int delivered_ = 0;
};
