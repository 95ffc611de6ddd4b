#pragma once
// The port scanner's sources as the tool uses them: the library's serial,
// debug-host and USB scans, a USB target confirmed by reading its chip id,
// and the wall clock.

#include "widgets/port_scan_pass.h"

PortScanSources LibraryPortScanSources();
