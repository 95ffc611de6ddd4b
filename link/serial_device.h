#pragma once
// A serial port with a fixed line configuration and per-call time-outs.
// One thread may read while another writes; close() from any thread wakes a
// pending read or write, which then returns -997.
//
// A read takes from the port, with the bytes it asked for, what else has already
// arrived, and keeps that for the next reads: a stream of small frames costs a
// system call per batch of the line's input, not two per frame. What is kept
// counts as still in the port: a purge (open, a new line setting) or a close
// drops it.

#include <QString>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "vossel_export.h"

enum SerialFlowControl {
    FLOW_NONE = 0, // also every value other than the two below
    FLOW_XONXOFF = 1,
    FLOW_HARDWARE = 2,
};

class SerialPort;

class VOSSEL_EXPORT SerialDevice {
public:
    SerialDevice();
    ~SerialDevice();
    SerialDevice(const SerialDevice&) = delete;
    SerialDevice& operator=(const SerialDevice&) = delete;

    // A device path (/dev/ttyUSB0) or the name of an entry in one of the
    // directories listed in VOSSEL_PORT_DIRS (COM7, a link to a tty device).
    // Exclusive: a second open of the same port fails with -996. Opening an
    // already open device returns 0 and keeps the port that is open.
    int open(const QString& name);
    // Why the last open failed, in the system's words ("No such file or
    // directory", "Device or resource busy", ...); empty after a good open.
    QString errorString() const;
    int close();
    int reopen();
    bool ready() const;
    QString portName() const;

    // Applied at once when open (a refused setting closes the port), else at the next open.
    bool setBaudRate(int baudRate);
    bool setFlowCtrl(int flowCtrl);
    int getBaudRate() const;
    int getFlowCtrl() const;
    unsigned int getDefaultReadTimeout() const;
    unsigned int getDefaultWriteTimeout() const;

    // Waits until our output has left, at most `timeoutMs` (flush(): the
    // default write time-out): 0, or -999 while the peer holds it back (XOFF, CTS).
    int flush();
    int flush(unsigned int timeoutMs);
    void comBreak(); // 500 ms line break
    // Raises or drops the RTS line (a fixture lamp hangs on it): 0, -997 when
    // not open, -996 when the line has no modem controls.
    int setRts(bool raised);

    // Ends a pending read, write, flush or break, and every later one, with
    // -997 until the port is closed; from any thread.
    void wake();

    // Waits until input is there, at most `timeoutMs`: 1, or 0 when none came;
    // -997 (not open, closed or woken meanwhile), -996.
    int waitForInput(unsigned int timeoutMs);

    // Byte count, or -997 (not open, or closed meanwhile), -996, -999. Bytes
    // kept from an earlier read are returned at once, without waiting for more.
    int read(void* buffer, unsigned int size, unsigned int timeoutMs);
    // Up to `size` bytes that an earlier read took beyond what it asked for,
    // without touching the port: their count, 0 when none are kept.
    int takeKept(void* buffer, unsigned int size);
    // All or nothing: a write cut short by its time-out returns -999 and leaves
    // part of the buffer on the wire, so every later write fails with -996
    // until the port is reopened; the target never sees a later frame appended
    // to a cut one.
    int write(const void* buffer, unsigned int size, unsigned int timeoutMs);

private:
    template <typename Operation>
    int usePort(Operation operation);
    int closeLocked(std::unique_lock<std::mutex>& lock);
    bool applyLineState(std::unique_lock<std::mutex>& lock);
    void dropReadAhead();
    int takeReadAhead(unsigned char* out, unsigned int size);

    // Guards port_, users_ and closing_; never held while waiting on the line.
    mutable std::mutex mutex_;
    std::condition_variable portIdle_;
    // Keeps writes, line-state changes, breaks and open from interleaving.
    std::mutex lineMutex_;
    std::unique_ptr<SerialPort> port_;
    bool writeCut_ = false; // guarded by lineMutex_; cleared by open
    int users_ = 0;        // operations waiting on port_ without mutex_
    bool closing_ = false; // close() is waiting for the users to leave
    // Input taken from the port beyond what a read asked for: readAhead_ from
    // readAheadPos_ on. Guarded by mutex_; inputEpoch_ counts the purges, so a
    // read that a purge overtook does not keep input from before it.
    std::vector<unsigned char> readAhead_;
    std::size_t readAheadPos_ = 0;
    std::uint64_t inputEpoch_ = 0;
    std::vector<unsigned char> readScratch_; // the reading thread's
    QString portName_;
    QString openError_;
    std::atomic<int> baudRate_{921600};
    std::atomic<int> flowCtrl_{FLOW_XONXOFF};
    const unsigned int defaultReadTimeout_ = 500;
    const unsigned int defaultWriteTimeout_ = 500;
};

// The serial ports that exist, without opening them: device paths of the
// system's ports and the entries of the VOSSEL_PORT_DIRS directories by name,
// in natural order (COM2 before COM10). Names in `skip` (exact match) are left out.
VOSSEL_EXPORT QStringList SerialDeviceScan();
VOSSEL_EXPORT QStringList SerialDeviceScan(const QStringList& skip);
