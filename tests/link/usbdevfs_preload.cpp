// The emulated USB nodes need umockdev's preload library in the process from
// its start: the test program starts itself again with it before anything runs.

#include <cstdlib>

#include "sim/usb/usbdevfs_testbed.h"

namespace {
[[maybe_unused]] const bool underPreload = vsim::RunUnderUmockdevPreload() || (std::abort(), false);
}
