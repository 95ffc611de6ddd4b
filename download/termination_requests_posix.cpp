#include "download/termination_requests.h"

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int HandledSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr unsigned int HardStopSeconds = 1;

// Written only by the handler, read by the main thread.
volatile std::sig_atomic_t requestCount = 0;
volatile std::sig_atomic_t lastSignal = 0;
// The handler's way into the event loop: one byte per request.
int wakePipe[2] = {-1, -1};

extern "C" void OnTerminationRequest(int signal)
{
    const int savedErrno = errno;
    requestCount = requestCount + 1;
    lastSignal = signal;
    if (requestCount >= 2)
        alarm(HardStopSeconds);
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(wakePipe[1], &byte, 1);
    errno = savedErrno;
}

void SetAction(void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // Blocking calls of other threads go on instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (const int signal : HandledSignals)
        sigaction(signal, &action, nullptr);
}

} // namespace

TerminationRequests::TerminationRequests(QObject* parent) : QObject(parent)
{
    if (pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return; // the defaults stay: the program still ends on a request
    notifier_ = new QSocketNotifier(wakePipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationRequests::deliver);
    SetAction(OnTerminationRequest);
}

TerminationRequests::~TerminationRequests()
{
    if (!notifier_)
        return;
    SetAction(SIG_DFL);
    delete notifier_;
    for (int& fd : wakePipe) {
        close(fd);
        fd = -1;
    }
}

int TerminationRequests::count()
{
    return requestCount;
}

int TerminationRequests::exitStatus()
{
    return lastSignal == 0 ? 0 : 128 + lastSignal;
}

void TerminationRequests::deliver()
{
    char bytes[16];
    while (read(wakePipe[0], bytes, sizeof bytes) > 0) {
    }
    while (delivered_ < requestCount)
        emit requested(++delivered_);
}
