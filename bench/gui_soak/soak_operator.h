#pragma once
// The soak's operator: random actions on the real main window, drawn from a
// seeded generator. Start, Stop, rows ticked and unticked, ALL-COM, serial
// numbers scanned into the table (valid, too short, wrong prefix), Setup
// changed and auto-start switched between batches, modules swapped, pulled
// mid-run and plugged, firmware and CFP files chosen and cleared.

#include <QString>
#include <cstdint>
#include <map>
#include <random>

#include "bench/gui_soak/soak_judge.h"
#include "sim/sim_module.h"

class DownloadMainWindow;
class ModalAnswers;
class QAbstractButton;
namespace vsim {
class ModuleBay;
}

struct SoakBench {
    DownloadMainWindow* window = nullptr;
    vsim::ModuleBay* bay = nullptr;
    ModalAnswers* answers = nullptr;
    QString workDir;
    int sockets = 4; // modules plugged at most; their names come from COM1..COM<2 sockets>
    vsim::ModuleOptions moduleOptions;
};

class SoakOperator {
public:
    SoakOperator(const SoakBench& bench, std::uint64_t seed);

    void setWindow(DownloadMainWindow* window) { bench_.window = window; }
    void setJudge(SoakJudge* judge) { judge_ = judge; }
    // Plugs a fresh module under COM<number>; false with a message.
    bool plug(int number, QString* error);
    // The module under a port name; none when the socket is empty.
    PluggedModule pluggedAt(const QString& port) const;

    // One action drawn at random; returns what it was.
    const char* act();
    // How long the event loop runs before the next action.
    int pauseMs();
    // Stop, then wait until every row and every worker is idle; false when they stay busy.
    bool windDown();

private:
    struct Action;
    static const Action Actions[];

    void start();
    void stop();
    void tickRow();
    void allCom();
    void scanSerialNumber();
    void changeSetup();
    void switchAutoStart();
    void swapModule();
    void pullRunningModule();
    void plugModule();
    void chooseFirmware();
    void clearFirmware();
    void chooseCfp();
    void clearCfp();
    void waitAWhile();

    int draw(int below) { return std::uniform_int_distribution<int>(0, below - 1)(random_); }
    bool chance(double p) { return std::bernoulli_distribution(p)(random_); }
    QAbstractButton* button(const char* name) const;
    void clickAnswered(const char* name, const QString& file = {});
    // A serial number of `length` with `prefix`, or one of the operator's mistakes.
    QString serialNumber(const QString& prefix, int length);
    int freeSocket();
    void plugOrReport(int number);

    SoakBench bench_;
    std::mt19937 random_;
    SoakJudge* judge_ = nullptr;
    int nextModuleId_ = 1;
    std::uint64_t nextSerial_ = 1;
    std::map<int, int> moduleIds_; // socket number: id of the module in it
};
