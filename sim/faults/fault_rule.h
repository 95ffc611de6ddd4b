#pragma once
// Faults a simulated module can be told to show, and the one small syntax in which
// the command line (--fault) and tests (Module::addFault) name them:
//
//   KIND[:KEY=VALUE[,KEY=VALUE]...]     numbers in decimal or 0x hexadecimal
//
//   noise:every=N[,bytes=K]          K noise bytes (default 3) before every Nth frame sent
//   drop:after=N[,dir=tx|rx]         the byte after the first N bytes of that direction
//                                    is lost (tx: to the host, the default; rx: from it)
//   flip:after=N[,dir=tx|rx][,mask=M]  that byte arrives XORed with M (default 0x01)
//   stuck-bit:offset=X,mask=M        flash bits M at offset X stay 1 whatever is programmed
//   program-error:count=N            the next N page programs do not take
//   fail-command:n=N                 the Nth programmer command fails
//   start:fail | start:silent        the programmer reports 0xCE, or nothing, at its start
//   h2p-silent[:value=V]             the boot ROM ignores H2P command V (all when omitted)
//   unplug:after-bytes=N | unplug:after-ms=T   the terminal goes away after N bytes
//                                    on the line (both directions) or T ms
//   slow-erase:factor=F              erase takes F times longer (F may be fractional)
//   late:ms=T[,count=N]              the next N frames to the host (default 1) go out
//                                    T ms late, the frames behind them waiting too
//
// Byte counts, frame counts and times run from when the fault is added (the module's
// start for faults given at start). Faults add up: a later rule of the same kind
// replaces the earlier one, except stuck bits and silent H2P commands, which accumulate.

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "sim/flash/flash_faults.h"

namespace vsim {

struct ByteFault {
    std::optional<std::uint64_t> dropAfter;
    std::optional<std::uint64_t> flipAfter;
    std::uint8_t flipMask = 0x01;
};

struct WireFaults {
    int noiseEvery = 0; // 0: no noise
    int noiseBytes = 3;
    ByteFault toHost;
    ByteFault fromHost;
    std::optional<std::uint64_t> unplugAfterBytes;
    std::optional<int> unplugAfterMs;
    std::optional<int> lateMs;
    int lateFrames = 1;
};

struct MonitorFaults {
    bool allH2pSilent = false;
    std::set<std::uint8_t> silentH2p;

    bool ignores(std::uint8_t command) const { return allH2pSilent || silentH2p.count(command) != 0; }
};

struct FaultSet {
    WireFaults wire;
    MonitorFaults monitor;
    FlashFaults flash;
    ProgrammerFaults programmer;
};

// Reads one rule into `fault` (which starts out empty). False with a message when
// the rule is not understood.
bool ParseFaultRule(const std::string& rule, FaultSet& fault, std::string* error);

// An unsigned number as written in a fault or an option: decimal, or hexadecimal
// with "0x". No sign, no blanks, nothing after the digits, at most `max`.
bool ParseUnsignedText(const std::string& text, std::uint64_t max, std::uint64_t& out);
// Adds a parsed fault to a module's faults: what it sets replaces the same kind,
// stuck bits accumulate.
void MergeFaults(FaultSet& faults, const FaultSet& added);
// ParseFaultRule then MergeFaults; `faults` is unchanged on failure.
bool AddFaultRule(const std::string& rule, FaultSet& faults, std::string* error);

} // namespace vsim
