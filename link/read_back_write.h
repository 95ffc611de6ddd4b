#pragma once
// Writes to the target are not acknowledged on a serial line: a frame that a
// lost or damaged byte spoils is dropped by the target without a word, and the
// memory keeps what it held before. Where the target would act on such a write
// unnoticed (code it runs, a command's parameters, data that no later check
// covers), the bytes are read back before it may act on them. TCP (acknowledged
// writes over a checked stream) and USB (bulk transfers with CRC and handshakes)
// do not lose a write unseen: a write there arrives whole or fails, and the
// read-back is skipped.

#include "vossel_export.h"

class TargetConnection;

// The link detects corruption itself: a write either arrives whole or fails.
VOSSEL_EXPORT bool LinkChecksItsData(TargetConnection* connection);

// Writes the block and, where the link does not check its data, reads it back; a block that did not arrive whole is
// written once more. TARGET_ERR_IO when it does not arrive the second time
// either; a failed write or read is returned as it is.
VOSSEL_EXPORT int WriteBlockReadBack(TargetConnection* connection, unsigned int address, const void* data, unsigned int size);
