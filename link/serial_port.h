#pragma once
// The operating-system side of a serial port: the only code that knows the
// platform. SerialDevice keeps the locking and the error-code contract on top.

#include <QString>
#include <QStringList>
#include <memory>

#include "link/serial_device.h"

class SerialPort {
public:
    virtual ~SerialPort() = default;

    // 8N1 raw at the given speed with the given flow control, then both
    // directions purged. False when the platform refuses the setting.
    virtual bool configure(int baudRate, int flowCtrl) = 0;

    // Returns as soon as `size` bytes arrived, 50 ms after the last byte, or
    // after 10 ms per requested byte plus 50 ms: the byte count (0 on a silent
    // line). When `timeoutMs` runs out first, the bytes already taken are
    // returned, or -999 when there are none. -997 once woken, -996 when the
    // line fails or hangs up. Along with the bytes it waits for, it takes what
    // else has already arrived, up to `capacity` (at least `size`) in all.
    virtual int read(void* buffer, unsigned int size, unsigned int capacity, unsigned int timeoutMs) = 0;
    // Waits until input is there to read, at most `timeoutMs`: 1, or 0 when
    // none came; -997 once woken, -996 when the line fails.
    virtual int waitReadable(unsigned int timeoutMs) = 0;

    // Writes all of `buffer` within `timeoutMs`: the byte count; when the line
    // took only a part in time, the count of that part (the rest is not sent);
    // -999 when it took nothing, -997 once woken, -996 on failure. With
    // hardware flow control the output waits while the peer drops CTS.
    virtual int write(const void* buffer, unsigned int size, unsigned int timeoutMs) = 0;

    // Line break on or off. A line without break support is not an error.
    virtual void setBreak(bool on) = 0;
    // The RTS modem line raised or dropped. False when the line has no modem
    // controls (pseudo-terminals).
    virtual bool setRts(bool raised) = 0;
    // Waits up to `ms` without using the line; returns early once woken.
    virtual void pause(unsigned int ms) = 0;
    // Waits until the transmit buffers are empty: false when the peer still
    // holds output (XOFF, CTS) after `timeoutMs`, or once woken.
    virtual bool drain(unsigned int timeoutMs) = 0;

    // Makes every pending and later read, write or pause return at once.
    // Safe to call from any thread while others use the port.
    virtual void wake() = 0;
};

// Opens the named port exclusively: no other open of the same device, from
// this process or another, succeeds until this one is closed. Destroying the
// port discards output that the peer still holds back. Null on failure, with a
// trace line saying why and `why` set to the reason in the system's words
// ("No such file or directory", "Device or resource busy", ...).
std::unique_ptr<SerialPort> OpenSerialPort(const QString& name, QString& why);

// The names under which serial ports can be opened, in no particular order,
// without opening any of them.
QStringList ListSerialPorts();
