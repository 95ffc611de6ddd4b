#pragma once
// The soak's judge: watches every row of the window and checks, after every
// operator action and at the end, what must hold whatever the operator did:
//   - a row that turns Passed ran on a module whose flash holds the firmware
//     and the row's own serial numbers (the module's factory block);
//   - no two modules that passed carry the same MBSN or PSN;
//   - every run that ended has its "Open port" and "Close port" lines in the run log;
//   - a port is not left locked against the scanner once its row is idle;
//   - while a row runs, Start (which would load the inputs again under its
//     worker) and Setup (settings its worker reads) stay locked.
// Each violation is printed at once as one line "violation: ...".

#include <QElapsedTimer>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <functional>
#include <memory>
#include <vector>

#include "bench/gui_soak/run_log_lines.h"
#include "download/port_controller.h"

class DownloadMainWindow;
class LodData;
namespace vsim {
class Module;
}

// A module the soak plugged, with the number it is known by in the report.
struct PluggedModule {
    int id = 0;
    std::shared_ptr<vsim::Module> module;
};

struct SoakCounts {
    int runs = 0;
    int passed = 0;
    int failed = 0;
    int canceled = 0;
    int violations = 0;
};

class SoakJudge : public QObject {
public:
    // `pluggedAt` names the module plugged under a port name (an empty one when none).
    SoakJudge(DownloadMainWindow* window, const LodData* image, unsigned int factoryBase, const QString& logDir,
              std::function<PluggedModule(const QString& port)> pluggedAt);

    // The action just done, named in the violations found after it.
    void setAction(int number, const char* name)
    {
        action_ = number;
        actionName_ = name;
    }
    // A module was plugged under `port`: a run going on there may reach it.
    void modulePlugged(const QString& port, const PluggedModule& module);
    // The checks after an action.
    void check();
    // The checks once every row is idle and the lamps are out: no grace for locks.
    void finalCheck();

    const SoakCounts& counts() const { return counts_; }
    // Failure texts of the rows that failed, port names taken out, with how often.
    const QMap<QString, int>& failures() const { return failures_; }

private:
    struct Run {
        int number = 0;
        QString port;
        QString mbsn; // empty when not written
        QString psn;
        std::vector<PluggedModule> candidates; // every module plugged under the port while it ran
    };

    void watchRows(int first, int last);
    void onRowStatus(PortController* row);
    void judgePass(const Run& run);
    // The serial number `serial` is carried by `module`; a violation when another module carries it too.
    void noteCarrier(const char* what, const QString& serial, int module);
    void checkLogLines();
    void checkLocks(qint64 graceMs);
    void checkLockedButtons();
    bool isIdle(PortController* row) const;
    void violation(const QString& text);

    DownloadMainWindow* window_;
    const LodData* image_;
    unsigned int factoryBase_;
    RunLogLines logLines_;
    std::function<PluggedModule(const QString&)> pluggedAt_;
    QHash<PortController*, PortState> seen_;
    QHash<PortController*, Run> running_;
    QMap<QString, int> ended_;          // per port: runs ended
    QMap<QString, int> logShortReported_; // per port: the ended count a missing log line was reported at
    QMap<QString, int> carriers_;       // "MBSN x" / "PSN x": the module that carries it
    QHash<QString, qint64> lockedSince_; // idle rows' ports found locked, since when (soak clock)
    QSet<QString> lockReported_;
    bool buttonsReported_ = false;
    QElapsedTimer clock_;
    qint64 lastLockCheck_ = -1000000;
    SoakCounts counts_;
    int action_ = 0;
    const char* actionName_ = "setting up";
    QMap<QString, int> failures_;
};
