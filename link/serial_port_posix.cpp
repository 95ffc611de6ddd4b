// POSIX serial ports: termios for the line, poll for every wait, an eventfd to
// wake waiters when the port closes. Port names are device paths or entries of
// the VOSSEL_PORT_DIRS directories (links such as COM7 -> /dev/ttyUSB0).

#include "link/serial_port.h"

#include <QByteArray>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "link/target_error.h"
#include "link/trace.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The driver time-outs every read keeps.
constexpr milliseconds readInterval{50};
constexpr std::int64_t readMsPerByte = 10;
constexpr std::int64_t readConstantMs = 50;

// With hardware flow control output goes out in slices, each only while CTS
// is up and the driver holds less than a slice, so that a drop of CTS stops
// the line within about one slice.
constexpr unsigned int ctsSliceBytes = 256;
// How often a wait for CTS or for the driver's queue looks again.
constexpr milliseconds lineStatePoll{1};

constexpr unsigned char xonChar = 0x11;
constexpr unsigned char xoffChar = 0x13;

const char* portDirsVariable = "VOSSEL_PORT_DIRS";

bool speedFor(int baudRate, speed_t& speed)
{
    static const struct {
        int rate;
        speed_t speed;
    } speeds[] = {
        {1200, B1200},       {2400, B2400},       {4800, B4800},       {9600, B9600},
        {19200, B19200},     {38400, B38400},     {57600, B57600},     {115200, B115200},
        {230400, B230400},   {460800, B460800},   {500000, B500000},   {576000, B576000},
        {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
        {2000000, B2000000}, {3000000, B3000000}, {4000000, B4000000},
    };
    for (const auto& entry : speeds) {
        if (entry.rate == baudRate) {
            speed = entry.speed;
            return true;
        }
    }
    return false;
}

bool isCharDevice(const QByteArray& path)
{
    struct stat st;
    return ::stat(path.constData(), &st) == 0 && S_ISCHR(st.st_mode);
}

bool isLink(const QByteArray& path)
{
    struct stat st;
    return ::lstat(path.constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool exists(const QByteArray& path)
{
    struct stat st;
    return ::lstat(path.constData(), &st) == 0;
}

QByteArray realPath(const QByteArray& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.constData(), resolved) ? QByteArray(resolved) : path;
}

QList<QByteArray> portDirectories()
{
    return qgetenv(portDirsVariable).split(':');
}

QList<QByteArray> directoryEntries(const QByteArray& dir)
{
    QList<QByteArray> names;
    DIR* handle = ::opendir(dir.constData());
    if (!handle)
        return names;
    while (const dirent* entry = ::readdir(handle)) {
        if (entry->d_name[0] != '.')
            names.append(QByteArray(entry->d_name));
    }
    ::closedir(handle);
    return names;
}

bool isPortEntryName(const QString& name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.startsWith(QLatin1Char('.'));
}

// The first port-directory entry of that name, empty when none exists.
QByteArray findPortEntry(const QString& name)
{
    if (!isPortEntryName(name))
        return {};
    for (const QByteArray& dir : portDirectories()) {
        if (dir.isEmpty())
            continue;
        const QByteArray entry = dir + '/' + name.toLocal8Bit();
        if (exists(entry))
            return entry;
    }
    return {};
}

// The device path to open for a port name, or empty with the reason in `why`.
QByteArray resolvePortName(const QString& name, QByteArray& why)
{
    if (name.contains(QLatin1Char('/'))) {
        const QByteArray path = name.toLocal8Bit();
        if (isCharDevice(path))
            return path;
        why = "no such serial device";
        return {};
    }
    const QByteArray entry = findPortEntry(name);
    if (entry.isEmpty()) {
        const QByteArray dirs = qgetenv(portDirsVariable);
        why = name.toLocal8Bit() + " is no entry of the " + portDirsVariable + " directories (" +
              (dirs.isEmpty() ? QByteArray("the variable is not set") : dirs) +
              "); vossel-sim --port-dir DIR publishes its ports in DIR";
        return {};
    }
    if (!isLink(entry)) {
        why = entry + " is not a link to a serial device";
        return {};
    }
    if (!isCharDevice(entry)) {
        why = entry + " does not lead to an existing serial device";
        return {};
    }
    return realPath(entry);
}

int pollTimeout(Clock::time_point deadline)
{
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero())
        return 0;
    // Rounded up, so that a wait never ends just short of its deadline and spins.
    const auto ms = std::chrono::ceil<milliseconds>(left).count();
    return static_cast<int>(std::min<std::int64_t>(ms, INT_MAX));
}

class PosixSerialPort final : public SerialPort {
public:
    PosixSerialPort(int fd, int wakeFd, QByteArray path) : fd_(fd), wakeFd_(wakeFd), path_(std::move(path)) {}

    ~PosixSerialPort() override
    {
        // Output that the peer holds back (XOFF, CTS) is dropped: closing would
        // otherwise wait out the driver's drain time.
        ::tcflush(fd_, TCOFLUSH);
        ::close(fd_); // also releases the lock
        ::close(wakeFd_);
    }

    bool configure(int baudRate, int flowCtrl) override
    {
        speed_t speed;
        if (!speedFor(baudRate, speed)) {
            VosselTrace(0, "serial %s: unsupported baud rate %d", path_.constData(), baudRate);
            return false;
        }
        termios tio;
        if (::tcgetattr(fd_, &tio) != 0)
            return failed("reading the line settings");
        ::cfmakeraw(&tio);
        tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL);
        tio.c_cflag |= CS8 | CREAD | CLOCAL;
        tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | IGNPAR | PARMRK);
        if (flowCtrl == FLOW_XONXOFF) {
            tio.c_iflag |= IXON | IXOFF;
            tio.c_cc[VSTART] = xonChar;
            tio.c_cc[VSTOP] = xoffChar;
        }
        // No CRTSCTS: that would also drop RTS whenever our input buffer fills,
        // and RTS stays up. CTS holds our output back in write().
        tio.c_cc[VMIN] = 0;
        tio.c_cc[VTIME] = 0;
        ::cfsetispeed(&tio, speed);
        ::cfsetospeed(&tio, speed);
        if (::tcsetattr(fd_, TCSANOW, &tio) != 0)
            return failed("applying the line settings");
        setModemLines(flowCtrl == FLOW_HARDWARE);
        ctsFlow_ = flowCtrl == FLOW_HARDWARE;
        ::tcflush(fd_, TCIOFLUSH);
        return true;
    }

    int read(void* buffer, unsigned int size, unsigned int capacity, unsigned int timeoutMs) override
    {
        if (size == 0)
            return 0;
        auto* out = static_cast<unsigned char*>(buffer);
        const auto start = Clock::now();
        const auto callerDeadline = start + milliseconds(timeoutMs);
        const auto lineDeadline = start + milliseconds(readMsPerByte * size + readConstantMs);
        auto intervalDeadline = Clock::time_point::max();
        unsigned int got = 0;
        // The caller mostly reads what it already knows is there: the first
        // look needs no wait.
        for (bool waited = false;; waited = true) {
            const int ready = waited ? waitFor(POLLIN, std::min({callerDeadline, lineDeadline, intervalDeadline})) : 1;
            if (ready < 0)
                return ready;
            if (ready == 0) {
                // Bytes already taken from the line are never dropped for a time-out.
                if (got > 0)
                    return static_cast<int>(got);
                return callerDeadline < lineDeadline ? TARGET_ERR_TIMEOUT : 0;
            }
            const ssize_t n = ::read(fd_, out + got, capacity - got);
            if (n > 0) {
                got += static_cast<unsigned int>(n);
                if (got >= size)
                    return static_cast<int>(got);
                intervalDeadline = Clock::now() + readInterval;
            } else if (n == 0 && waited) {
                // Readable yet empty: the line hung up. Before any wait an empty
                // line reads the same way (no minimum, no inter-byte time).
                VosselTrace(0, "serial %s: the line hung up", path_.constData());
                return TARGET_ERR_IO;
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                return ioError("reading");
            }
        }
    }

    int waitReadable(unsigned int timeoutMs) override
    {
        return waitFor(POLLIN, Clock::now() + milliseconds(timeoutMs));
    }

    int write(const void* buffer, unsigned int size, unsigned int timeoutMs) override
    {
        const auto* data = static_cast<const unsigned char*>(buffer);
        const auto deadline = Clock::now() + milliseconds(timeoutMs);
        unsigned int sent = 0;
        while (sent < size) {
            unsigned int slice = size - sent;
            if (ctsFlow_) {
                const int clear = waitForClearToSend(deadline);
                if (clear <= 0)
                    return clear < 0 ? clear : partOrTimeout(sent);
                slice = std::min(slice, ctsSliceBytes);
            }
            const ssize_t n = ::write(fd_, data + sent, slice);
            if (n > 0) {
                sent += static_cast<unsigned int>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EAGAIN)
                return ioError("writing");
            const int ready = waitFor(POLLOUT, deadline);
            if (ready < 0)
                return ready;
            if (ready == 0)
                return partOrTimeout(sent);
        }
        return static_cast<int>(sent);
    }

    void setBreak(bool on) override
    {
        // Pseudo-terminals and some adapters refuse breaks; the line still works.
        ::ioctl(fd_, on ? TIOCSBRK : TIOCCBRK);
    }

    bool setRts(bool raised) override
    {
        int rts = TIOCM_RTS;
        return ::ioctl(fd_, raised ? TIOCMBIS : TIOCMBIC, &rts) == 0;
    }

    void pause(unsigned int ms) override
    {
        sleepUnlessWoken(Clock::now() + milliseconds(ms));
    }

    bool drain(unsigned int timeoutMs) override
    {
        // tcdrain alone would wait without limit while the peer holds output.
        const auto deadline = Clock::now() + milliseconds(timeoutMs);
        while (queuedOutput() > 0) {
            if (Clock::now() >= deadline || !sleepUnlessWoken(std::min(deadline, Clock::now() + lineStatePoll)))
                return false;
        }
        // Only the UART's own buffer is left, which the driver bounds.
        while (::tcdrain(fd_) != 0 && errno == EINTR) {
        }
        return true;
    }

    void wake() override
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
    }

private:
    // False when woken before the deadline.
    bool sleepUnlessWoken(Clock::time_point deadline)
    {
        pollfd wake{wakeFd_, POLLIN, 0};
        while (Clock::now() < deadline) {
            const int r = ::poll(&wake, 1, pollTimeout(deadline));
            if (r > 0 || (r < 0 && errno != EINTR))
                return false;
        }
        return true;
    }

    // Bytes the driver still has to send; 0 where the line cannot tell.
    int queuedOutput() const
    {
        int queued = 0;
        return ::ioctl(fd_, TIOCOUTQ, &queued) == 0 ? queued : 0;
    }

    // 1 when CTS is up and the driver holds less than a slice, 0 at the
    // deadline, -997 once woken. Lines without modem controls (pseudo-terminals)
    // are always clear.
    int waitForClearToSend(Clock::time_point deadline)
    {
        for (;;) {
            int lines = 0;
            const bool ctsKnown = ::ioctl(fd_, TIOCMGET, &lines) == 0;
            if ((!ctsKnown || (lines & TIOCM_CTS)) && queuedOutput() < int(ctsSliceBytes))
                return 1;
            if (Clock::now() >= deadline)
                return 0;
            if (!sleepUnlessWoken(std::min(deadline, Clock::now() + lineStatePoll)))
                return TARGET_ERR_NO_DEVICE;
        }
    }

    static int partOrTimeout(unsigned int sent)
    {
        return sent > 0 ? static_cast<int>(sent) : TARGET_ERR_TIMEOUT;
    }

    // 1 when the line is ready for `events`, 0 at the deadline, -997 once
    // woken, -996 when the line fails.
    int waitFor(short events, Clock::time_point deadline)
    {
        for (;;) {
            pollfd fds[2] = {{fd_, events, 0}, {wakeFd_, POLLIN, 0}};
            const int r = ::poll(fds, 2, pollTimeout(deadline));
            if (r < 0) {
                if (errno == EINTR)
                    continue;
                return ioError("waiting");
            }
            if (fds[1].revents)
                return TARGET_ERR_NO_DEVICE;
            if (fds[0].revents & events)
                return 1; // a hung-up line that still holds data is read first
            if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
                VosselTrace(0, "serial %s: the line hung up", path_.constData());
                return TARGET_ERR_IO;
            }
            if (Clock::now() >= deadline)
                return 0;
        }
    }

    void setModemLines(bool rtsRaised)
    {
        // DTR stays low; RTS is raised only for hardware handshaking. Lines
        // without modem controls (pseudo-terminals) ignore this.
        int dtr = TIOCM_DTR;
        int rts = TIOCM_RTS;
        ::ioctl(fd_, TIOCMBIC, &dtr);
        ::ioctl(fd_, rtsRaised ? TIOCMBIS : TIOCMBIC, &rts);
    }

    bool failed(const char* what)
    {
        VosselTrace(0, "serial %s: %s failed: %s", path_.constData(), what, std::strerror(errno));
        return false;
    }

    int ioError(const char* what)
    {
        failed(what);
        return TARGET_ERR_IO;
    }

    const int fd_;
    const int wakeFd_;
    const QByteArray path_;
    bool ctsFlow_ = false; // written and read under the device's line lock
};

} // namespace

namespace {

// The reason an open failed, as the operator should read it.
QString OpenErrorText(int error)
{
    if (error == EACCES)
        return QString::fromLocal8Bit(std::strerror(error)) + QStringLiteral(": add yourself to the dialout group");
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

std::unique_ptr<SerialPort> OpenSerialPort(const QString& name, QString& why)
{
    const QByteArray shownName = name.toLocal8Bit();
    QByteArray detail;
    const QByteArray path = resolvePortName(name, detail);
    if (path.isEmpty()) {
        VosselTrace(0, "serial %s: cannot open: %s", shownName.constData(), detail.constData());
        why = OpenErrorText(ENOENT);
        // A COM name needs its directory; the system's words alone do not say so.
        if (!name.contains(QLatin1Char('/')))
            why += QStringLiteral(": ") + QString::fromLocal8Bit(detail);
        return nullptr;
    }
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = OpenErrorText(errno);
        VosselTrace(0, "serial %s: cannot open %s: %s", shownName.constData(), path.constData(), qPrintable(why));
        return nullptr;
    }
    // TIOCEXCL keeps other users out but not root; the lock covers that.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        why = OpenErrorText(EBUSY);
        VosselTrace(0, "serial %s: cannot open %s: in use", shownName.constData(), path.constData());
        ::close(fd);
        return nullptr;
    }
    if (!::isatty(fd)) {
        why = QStringLiteral("Not a serial port");
        VosselTrace(0, "serial %s: %s is not a terminal", shownName.constData(), path.constData());
        ::close(fd);
        return nullptr;
    }
    ::ioctl(fd, TIOCEXCL);
    const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        why = OpenErrorText(errno);
        VosselTrace(0, "serial %s: no wake-up descriptor: %s", shownName.constData(), std::strerror(errno));
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<PosixSerialPort>(fd, wakeFd, shownName);
}

namespace {

// Serial-core ports report type 0 when no UART answers behind them.
bool hasHardware(const QByteArray& sysEntry)
{
    const int fd = ::open((sysEntry + "/type").constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return true;
    char text[16] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    return n <= 0 || QByteArray(text, int(n)).trimmed() != "0";
}

QList<QByteArray> systemPorts()
{
    QList<QByteArray> paths;
    const QByteArray sysTty = "/sys/class/tty";
    for (const QByteArray& name : directoryEntries(sysTty)) {
        const QByteArray entry = sysTty + '/' + name;
        if (exists(entry + "/device") && hasHardware(entry))
            paths.append("/dev/" + name);
    }
    for (const QByteArray& name : directoryEntries("/dev")) {
        if (name.startsWith("ttyUSB") || name.startsWith("ttyACM"))
            paths.append("/dev/" + name);
    }
    return paths;
}

} // namespace

QStringList ListSerialPorts()
{
    QStringList names;
    QSet<QByteArray> aliased; // devices that a port-directory entry already names
    QSet<QString> seen;
    for (const QByteArray& dir : portDirectories()) {
        if (dir.isEmpty())
            continue;
        for (const QByteArray& entry : directoryEntries(dir)) {
            const QByteArray path = dir + '/' + entry;
            const QString name = QString::fromLocal8Bit(entry);
            // The first directory holding a name is the one that open() uses.
            if (seen.contains(name))
                continue;
            seen.insert(name);
            if (isLink(path) && isCharDevice(path)) {
                names.append(name);
                aliased.insert(realPath(path));
            }
        }
    }
    for (const QByteArray& path : systemPorts()) {
        const QString name = QString::fromLocal8Bit(path);
        if (!seen.contains(name) && isCharDevice(path) && !aliased.contains(realPath(path))) {
            seen.insert(name);
            names.append(name);
        }
    }
    return names;
}
