#pragma once
// The fixture lamp of a port: wired to the RTS line of the port's serial
// device. Raised for a while after a failed run and when the operator ticks
// a port. Ports without a serial device behind them (USB, TCP) have no lamp.

#include <QString>
#include <functional>
#include <memory>

class SerialDevice;

struct PortLedTiming {
    int failureMs = 2000;   // how long a failed run lights the lamp
    int attempts = 22;      // opens tried before the lamp is given up
    int retryPauseMs = 300; // after each open attempt
    int settleMs = 100;     // after a successful open

    // For a port without a fixture lamp (a simulated module): one open, no
    // pauses, and the lamp lit for `failureMs`.
    static PortLedTiming Unwired(int failureMs = 1) { return {failureMs, 1, 0, 0}; }
};

class PortLed {
public:
    PortLed();
    ~PortLed();
    PortLed(const PortLed&) = delete;
    PortLed& operator=(const PortLed&) = delete;

    void setTiming(const PortLedTiming& timing) { timing_ = timing; }
    const PortLedTiming& timing() const { return timing_; }

    // Waits up to `ms` milliseconds; false when the wait was cut short (a stop).
    using Pause = std::function<bool(int ms)>;

    // Opens the port, raises RTS for `ms`, drops it and closes the port. A
    // port that does not open is traced and skipped; the caller goes on. Every
    // wait goes through `pause`: one cut short puts the lamp out at once.
    void flash(int ms, const QString& port, const Pause& pause);

    // Whether `port` names a serial device (not a USB or TCP target).
    static bool HasSerialDevice(const QString& port);

private:
    bool open(const QString& port, const Pause& pause);
    void close();

    PortLedTiming timing_;
    std::unique_ptr<SerialDevice> device_;
    bool open_ = false;
};
