#pragma once
// The register sequences that bring a chip into its boot ROM's host monitor,
// shared by ChipInfo and the ram-run loader (which differ only in their event
// time-out and in what they do afterwards).

class TargetConnection;

namespace monitor {

// The pause after a debug-host restart, while the chip settles into its boot
// ROM, before the monitor is addressed.
constexpr unsigned long DebugHostRestartSettleMs = 200;

// Host-to-processor status: the command byte to the boot ROM monitor.
int WriteH2pStatus(TargetConnection* connection, unsigned char status);
// Debug-host CFG register: clear bits 0 and 1, set bit 7.
int UpdateDebugHostCfg(TargetConnection* connection);
int Xfbp(TargetConnection* connection);
// External bus chip-select timing and mode from the boot sector record, when
// the chip booted from it and the record carries its magic.
int ConfigEbcRam(TargetConnection* connection);
// Host link: debug-host restart into the monitor, up to and including ConfigEbcRam.
int EnterHostMonitor(TargetConnection* connection, unsigned int eventTimeoutMs);
// USB link: monitor entry, up to and including ConfigEbcRam.
int EnterUsbMonitor(TargetConnection* connection, unsigned int eventTimeoutMs);

} // namespace monitor
