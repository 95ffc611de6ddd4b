/*
 * SerialDevice puts a platform SerialPort behind two locks: mutex_ guards the port pointer, the
 * user count, the closing flag and the read-ahead, while lineMutex_ keeps open, line settings,
 * breaks, flushes and writes from overlapping. Each port operation runs through usePort, which
 * counts itself in users_ and drops mutex_ while it waits on the line. closeLocked sets closing_,
 * wakes the port, waits for users_ to reach zero and only then destroys it. read takes surplus
 * input into readAhead_ for later reads and takeKept, and inputEpoch_ lets a purge or close
 * discard surplus from before it.
 */
#include "link/serial_device.h"

#include <algorithm>

#include "link/natural_order.h"
#include "link/serial_port.h"
#include "link/target_error.h"
#include "link/trace.h"

namespace {
// Used by comBreak as the length of the break; a close cuts the pause short.
constexpr unsigned int breakMs = 500;
// More than the line brings between two wake-ups of a busy reader (a few ms at
// 921600 baud), so one read takes a whole batch of small frames.
constexpr unsigned int readAheadBytes = 4096;
}

SerialDevice::SerialDevice() = default;

SerialDevice::~SerialDevice()
{
    close();
}

// Runs `operation` on the open port without holding mutex_, so that close()
// can wake it. A port closed before or during the operation gives -997.
template <typename Operation>
int SerialDevice::usePort(Operation operation)
{
    SerialPort* port;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!port_ || closing_)
            return TARGET_ERR_NO_DEVICE;
        port = port_.get();
        // The raw pointer stays valid outside mutex_ because closeLocked resets port_ only after
        // users_ has fallen back to zero.
        ++users_;
    }
    const int result = operation(*port);
    std::lock_guard<std::mutex> lock(mutex_);
    if (--users_ == 0)
        portIdle_.notify_all();
    // A close that began during the operation turns even a successful result into -997.
    return closing_ ? TARGET_ERR_NO_DEVICE : result;
}

int SerialDevice::open(const QString& name)
{
    std::lock_guard<std::mutex> line(lineMutex_);
    std::unique_lock<std::mutex> lock(mutex_);
    // Waits out a close running on another thread, whose end notifies portIdle_, so open never
    // sees a port_ that is about to be reset.
    portIdle_.wait(lock, [this] { return !closing_; });
    // An open port is kept as it is: the name and openError_ stay unchanged.
    if (port_)
        return TARGET_OK;
    portName_ = name;
    writeCut_ = false;
    openError_.clear();
    port_ = OpenSerialPort(name, openError_);
    if (!port_)
        return TARGET_ERR_IO;
    // On a refused setting applyLineState has already closed the port, so open fails with the port
    // closed and the reason set on the next line.
    if (applyLineState(lock))
        return TARGET_OK;
    openError_ = QStringLiteral("The port refused the line settings");
    return TARGET_ERR_IO;
}

QString SerialDevice::errorString() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return openError_;
}

int SerialDevice::close()
{
    std::unique_lock<std::mutex> lock(mutex_);
    return closeLocked(lock);
}

int SerialDevice::closeLocked(std::unique_lock<std::mutex>& lock)
{
    if (closing_) {
        // Another thread is closing: wait until it is done.
        portIdle_.wait(lock, [this] { return !closing_; });
        return TARGET_OK;
    }
    if (!port_)
        return TARGET_OK;
    // Setting closing_ before the wake makes usePort turn away new operations while pending ones
    // end; the wait releases mutex_ so those users can count themselves out.
    closing_ = true;
    port_->wake();
    portIdle_.wait(lock, [this] { return users_ == 0; });
    port_.reset();
    // Kept input counts as still in the port, so it goes with the port, and the epoch bump
    // discards a surplus that a read is still carrying.
    dropReadAhead();
    closing_ = false;
    portIdle_.notify_all();
    return TARGET_OK;
}

void SerialDevice::wake()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (port_)
        port_->wake();
}

int SerialDevice::reopen()
{
    const int closed = close();
    if (closed < 0)
        return closed;
    QString name;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        name = portName_;
    }
    const int opened = open(name);
    return opened < 0 ? opened : TARGET_OK;
}

bool SerialDevice::ready() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return port_ && !closing_;
}

QString SerialDevice::portName() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return portName_;
}

// With mutex_ held and the port open; a refused setting closes the port.
bool SerialDevice::applyLineState(std::unique_lock<std::mutex>& lock)
{
    // Dropped first because configure() purges the port's input.
    dropReadAhead(); // configure() purges the port's input
    if (port_->configure(baudRate_, flowCtrl_))
        return true;
    closeLocked(lock);
    return false;
}

bool SerialDevice::setBaudRate(int baudRate)
{
    std::lock_guard<std::mutex> line(lineMutex_);
    std::unique_lock<std::mutex> lock(mutex_);
    if (baudRate_ == baudRate)
        return true;
    baudRate_ = baudRate;
    // While closed or closing the value is only stored; open applies it later.
    return !port_ || closing_ || applyLineState(lock);
}

bool SerialDevice::setFlowCtrl(int flowCtrl)
{
    std::lock_guard<std::mutex> line(lineMutex_);
    std::unique_lock<std::mutex> lock(mutex_);
    if (flowCtrl_ == flowCtrl)
        return true;
    flowCtrl_ = flowCtrl;
    return !port_ || closing_ || applyLineState(lock);
}

// The atomics let the getters read these values without a lock.
int SerialDevice::getBaudRate() const
{
    return baudRate_;
}

int SerialDevice::getFlowCtrl() const
{
    return flowCtrl_;
}

unsigned int SerialDevice::getDefaultReadTimeout() const
{
    return defaultReadTimeout_;
}

unsigned int SerialDevice::getDefaultWriteTimeout() const
{
    return defaultWriteTimeout_;
}

int SerialDevice::flush()
{
    return flush(defaultWriteTimeout_);
}

int SerialDevice::flush(unsigned int timeoutMs)
{
    std::lock_guard<std::mutex> line(lineMutex_);
    const int result =
        usePort([&](SerialPort& port) { return port.drain(timeoutMs) ? TARGET_OK : TARGET_ERR_TIMEOUT; });
    // A closed port has no output left, so flush reports 0.
    return result == TARGET_ERR_NO_DEVICE ? TARGET_OK : result; // nothing left to send
}

int SerialDevice::setRts(bool raised)
{
    std::lock_guard<std::mutex> line(lineMutex_);
    return usePort([raised](SerialPort& port) { return port.setRts(raised) ? TARGET_OK : TARGET_ERR_IO; });
}

void SerialDevice::comBreak()
{
    std::lock_guard<std::mutex> line(lineMutex_);
    usePort([](SerialPort& port) {
        port.setBreak(true);
        // After an early wake setBreak(false) still runs, since users_ keeps the port alive until
        // this operation returns.
        port.pause(breakMs); // cut short when the port closes
        port.setBreak(false);
        return TARGET_OK;
    });
}

int SerialDevice::waitForInput(unsigned int timeoutMs)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!port_ || closing_)
            return TARGET_ERR_NO_DEVICE;
        // Kept bytes answer 1 without touching the port.
        if (readAheadPos_ < readAhead_.size())
            return 1;
    }
    return usePort([timeoutMs](SerialPort& port) { return port.waitReadable(timeoutMs); });
}

// With mutex_ held.
void SerialDevice::dropReadAhead()
{
    readAhead_.clear();
    readAheadPos_ = 0;
    // Counts purges so that read can see one happened while it was outside mutex_.
    ++inputEpoch_;
}

// With mutex_ held: up to `size` kept bytes into `out`, their count.
int SerialDevice::takeReadAhead(unsigned char* out, unsigned int size)
{
    // With 10 bytes kept, a position of 4 and a size of 3, n is 3 and the position becomes 7; with
    // a size of 8, n is 6, the position reaches 10 and the buffer is cleared.
    const std::size_t n = std::min<std::size_t>(size, readAhead_.size() - readAheadPos_);
    std::copy_n(readAhead_.begin() + static_cast<std::ptrdiff_t>(readAheadPos_), n, out);
    readAheadPos_ += n;
    if (readAheadPos_ == readAhead_.size()) {
        readAhead_.clear();
        readAheadPos_ = 0;
    }
    return static_cast<int>(n);
}

int SerialDevice::takeKept(void* buffer, unsigned int size)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!port_ || closing_)
        return 0;
    return takeReadAhead(static_cast<unsigned char*>(buffer), size);
}

int SerialDevice::read(void* buffer, unsigned int size, unsigned int timeoutMs)
{
    if (size == 0)
        return 0;
    auto* out = static_cast<unsigned char*>(buffer);
    std::uint64_t epoch;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!port_ || closing_)
            return TARGET_ERR_NO_DEVICE;
        // Kept bytes are returned alone, even fewer than asked, without waiting for more.
        if (const int kept = takeReadAhead(out, size); kept > 0)
            return kept;
        // A zero result above means readAhead_ is empty and its position is 0, so the surplus can
        // later replace it.
        epoch = inputEpoch_;
    }
    // For a size of 16 the capacity is 4112: the port returns once 16 bytes are in but may take up
    // to 4112 already there.
    const unsigned int capacity = size + readAheadBytes;
    if (readScratch_.size() < capacity)
        readScratch_.resize(capacity);
    // readScratch_ is used without mutex_, which suits a single reading thread.
    const int got = usePort([&](SerialPort& port) { return port.read(readScratch_.data(), size, capacity, timeoutMs); });
    if (got <= 0)
        return got;
    const unsigned int taken = std::min(static_cast<unsigned int>(got), size);
    std::copy_n(readScratch_.begin(), taken, out);
    if (static_cast<unsigned int>(got) > taken) {
        std::lock_guard<std::mutex> lock(mutex_);
        // A changed epoch means a purge or close happened after the read started, so the surplus
        // is dropped.
        if (epoch == inputEpoch_)
            readAhead_.assign(readScratch_.begin() + taken, readScratch_.begin() + got);
    }
    return static_cast<int>(taken);
}

int SerialDevice::write(const void* buffer, unsigned int size, unsigned int timeoutMs)
{
    if (size == 0)
        return 0;
    std::lock_guard<std::mutex> line(lineMutex_);
    // Once a write was cut, only open clears this, by way of reopen.
    if (writeCut_)
        return TARGET_ERR_IO;
    const int written = usePort([&](SerialPort& port) { return port.write(buffer, size, timeoutMs); });
    // A short count marks a cut: for a size of 100 and 40 written, writeCut_ is set and the call
    // returns -999.
    if (written < 0 || static_cast<unsigned int>(written) == size)
        return written;
    writeCut_ = true;
    // portName() takes mutex_, which is not held here; only lineMutex_ is.
    VosselTrace(0, "serial %s: a write timed out after %d of %u bytes; the port must be reopened",
                qUtf8Printable(portName()), written, size);
    return TARGET_ERR_TIMEOUT;
}

QStringList SerialDeviceScan()
{
    return SerialDeviceScan(QStringList());
}

QStringList SerialDeviceScan(const QStringList& skip)
{
    QStringList names = ListSerialPorts();
    names.removeIf([&skip](const QString& name) { return skip.contains(name, Qt::CaseSensitive); });
    // NaturalLess gives the natural order, COM2 before COM10.
    std::sort(names.begin(), names.end(), NaturalLess);
    return names;
}
