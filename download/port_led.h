#pragma once
// The fixture lamp of a port: wired to the RTS line of the port's serial
// device. Raised for a while after a failed run and when the operator ticks
// a port. Ports without a serial device behind them (USB, TCP) have no lamp.

#include <QString>
#include <memory>

class SerialDevice;

struct PortLedTiming {
    int failureMs = 2000;   // how long a failed run lights the lamp
    int attempts = 22;      // opens tried before the lamp is given up
    int retryPauseMs = 300; // after each open attempt
    int settleMs = 100;     // after a successful open
};

class PortLed {
public:
    PortLed();
    ~PortLed();
    PortLed(const PortLed&) = delete;
    PortLed& operator=(const PortLed&) = delete;

    void setTiming(const PortLedTiming& timing) { timing_ = timing; }
    const PortLedTiming& timing() const { return timing_; }

    // Opens the port, raises RTS for `ms`, drops it and closes the port. A
    // port that does not open is traced and skipped; the caller goes on.
    void flash(int ms, const QString& port);

    // Whether `port` names a serial device (not a USB or TCP target).
    static bool HasSerialDevice(const QString& port);

private:
    bool open(const QString& port);
    void close();

    PortLedTiming timing_;
    std::unique_ptr<SerialDevice> device_;
    bool open_ = false;
};
