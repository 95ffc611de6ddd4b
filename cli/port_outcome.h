#pragma once
// What one port's production run came to, as the command line reports it.

#include <QList>
#include <QString>
#include <optional>

// One step of the run as the worker reported it; times in ms since the port's start.
struct StepSpan {
    int step = 0;
    qint64 startMs = 0;
    qint64 endMs = 0;
};

// Why a port did not pass: the code of the operation that failed, its text,
// and the flash or RAM address where it is known.
struct PortCause {
    int code = 0;
    QString text;
    std::optional<unsigned int> address;
};

struct PortOutcome {
    enum Result { Passed, Failed, Canceled };

    QString port;
    Result result = Failed;
    QString message;        // the failure text of the run, as the GUI shows it; empty when passed or canceled
    int code = 0;           // 0 passed, else the error code of the run (-985 canceled)
    QString chip;           // chip family, empty when the id was not read
    unsigned int chipId = 0;
    qint64 bytes = 0;       // bytes programmed into the GSM flash
    qint64 timeMs = 0;      // from the worker's start to its finish
    QString mbsn;           // serial numbers written; empty when none was
    QString psn;
    bool rfCalibrationErased = false; // a valid RF calibration was programmed over
    int blocks = 0;          // 64 KiB blocks of the last program pass
    int blocksUnchanged = 0; // of those, the flash held already and were not written
    int step = 0;           // the last step reached (0: none)
    QList<StepSpan> steps;  // in the order they ran
    PortCause cause;        // for a port that did not pass
    QString recordId;       // the unit record of the run; empty when it left none
    bool refused = false;   // refused before anything was written (its serial numbers)

    bool passed() const { return result == Passed; }
};

// "passed", "failed" or "canceled".
QString ResultWord(PortOutcome::Result result);

// "8809", "8826", "8955", "8955U01", or the id in hexadecimal.
QString ChipFamilyName(unsigned int chipId);
