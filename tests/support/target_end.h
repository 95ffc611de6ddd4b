#pragma once
// The target's end of a serial debug-host line, for scripted targets in tests:
// takes the host's frames off the master side of a pseudo-terminal (keeping
// the raw bytes as they were on the wire) and sends answers.

#include <functional>
#include <thread>

#include "tests/support/pty_pair.h"

namespace vtest {

struct WireFrame {
    Bytes raw;   // as it was on the wire, escapes included
    Bytes frame; // start byte through checksum, unescaped
    bool empty() const { return frame.empty(); }
};

class TargetEnd {
public:
    explicit TargetEnd(PtyPair& pty, bool escaped = true) : pty_(pty), escaped_(escaped) {}

    // The next frame from the host; empty when none arrived within the time.
    WireFrame nextFrame(int timeoutMs = 2000);
    // Sends a frame (escaped when the line is) or bytes exactly as given.
    bool send(const Bytes& frame);
    bool sendRaw(const Bytes& bytes);
    PtyPair& pty() { return pty_; }

private:
    bool take(unsigned char& raw, int timeoutMs);

    PtyPair& pty_;
    const bool escaped_;
    Bytes pending_;
    std::size_t next_ = 0;
};

// Runs a target script on its own thread; joins it when destroyed.
class ScriptedTarget {
public:
    ScriptedTarget(PtyPair& pty, std::function<void(TargetEnd&)> script, bool escaped = true);
    ~ScriptedTarget();
    void join();

private:
    TargetEnd end_;
    std::thread thread_;
};

} // namespace vtest
