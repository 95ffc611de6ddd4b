#pragma once
// The exported interface of the vossel target-link library.

#include "link/count_down_timer.h"
#include "link/fcs.h"
#include "link/frame.h"
#include "link/memory_access.h"
#include "link/packet_parser.h"
#include "link/target_connection.h"
#include "link/target_device.h"
#include "link/target_error.h"
#include "link/trace.h"
#include "image/chip_info.h"
#include "image/flash_info.h"
#include "image/flash_program.h"
#include "image/lod_data.h"
#include "image/lod_header.h"
#include "image/lod_packet.h"
#include "image/ram_run.h"
