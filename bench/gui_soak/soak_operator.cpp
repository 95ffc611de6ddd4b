/*
 * SoakOperator drives the main window with random actions drawn by weight from a seeded generator,
 * so one seed replays the same sequence. Actions press named buttons, edit the port table through
 * its model and view, fill the Setup dialog, or plug and pull simulated modules in the bay. Clicks
 * that may open a modal dialog go through the bench's modal answers. Each plug gets a fresh module
 * id that the judge learns through pluggedAt. windDown ends a soak by stopping and waiting until
 * every row and worker is idle.
 */
#include "bench/gui_soak/soak_operator.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QGroupBox>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <cstdio>

#include "bench/gui_soak/modal_answers.h"
#include "download/download_main_window.h"
#include "download/download_table_view.h"
#include "download/download_worker.h"
#include "download/port_table_model.h"
#include "download/tool_settings.h"
#include "sim/module_bay.h"

// An entry's weight is its share of the draws in act(); run is the member function that performs
// it.
struct SoakOperator::Action {
    const char* name;
    int weight;
    void (SoakOperator::*run)();
};

// The weights sum to 72, so "scan a serial number" is drawn 14 times in 72 and "clear the
// firmware" once in 72.
const SoakOperator::Action SoakOperator::Actions[] = {
    {"press Start", 12, &SoakOperator::start},
    {"press Stop", 5, &SoakOperator::stop},
    {"tick or untick a row", 8, &SoakOperator::tickRow},
    {"click ALL-COM", 3, &SoakOperator::allCom},
    {"scan a serial number", 14, &SoakOperator::scanSerialNumber},
    {"change the setup", 3, &SoakOperator::changeSetup},
    {"switch auto-start", 2, &SoakOperator::switchAutoStart},
    {"swap a module", 5, &SoakOperator::swapModule},
    {"pull a module mid-run", 3, &SoakOperator::pullRunningModule},
    {"plug a module", 3, &SoakOperator::plugModule},
    {"choose the firmware", 3, &SoakOperator::chooseFirmware},
    {"clear the firmware", 1, &SoakOperator::clearFirmware},
    {"choose the CFP file", 2, &SoakOperator::chooseCfp},
    {"clear the CFP file", 2, &SoakOperator::clearCfp},
    {"wait a while", 6, &SoakOperator::waitAWhile},
};

namespace {

// COM<n> to n; 0 for any other name.
int SocketOf(const QString& port)
{
    // "COM12" gives 12; "COMx" also gives 0, because toInt fails.
    return port.startsWith(QLatin1String("COM")) ? port.mid(3).toInt() : 0;
}

} // namespace

SoakOperator::SoakOperator(const SoakBench& bench, std::uint64_t seed) : bench_(bench), random_(seed) {}

const char* SoakOperator::act()
{
    int total = 0;
    for (const Action& a : Actions)
        total += a.weight;
    // The pick walks the table, subtracting weights: a pick of 20 passes Start (20 >= 12, leaving
    // 8) and Stop (8 >= 5, leaving 3), then lands on "tick or untick a row" (3 < 8).
    int pick = draw(total);
    for (const Action& a : Actions) {
        if (pick < a.weight) {
            (this->*a.run)();
            return a.name;
        }
        pick -= a.weight;
    }
    return "nothing";
}

int SoakOperator::pauseMs()
{
    // 0 to 199 ms.
    return draw(200);
}

QAbstractButton* SoakOperator::button(const char* name) const
{
    return bench_.window->findChild<QAbstractButton*>(QLatin1String(name));
}

void SoakOperator::clickAnswered(const char* name, const QString& file)
{
    QAbstractButton* b = button(name);
    // The click runs inside answerDuring, so a modal it opens is answered instead of blocking the
    // soak; `file` goes with it to those answers.
    bench_.answers->answerDuring([b] { b->click(); }, file);
}

void SoakOperator::start()
{
    clickAnswered("pbStart");
}

void SoakOperator::stop()
{
    button("pbStop")->click();
}

void SoakOperator::tickRow()
{
    PortTableModel* model = bench_.window->model();
    if (model->rowCount() == 0)
        return;
    // A random row's enabled cell is flipped through the model, as a tick in the view would do.
    const QModelIndex cell = model->index(draw(model->rowCount()), PortTableModel::EnabledColumn);
    const bool checked = cell.data(Qt::CheckStateRole).toInt() == Qt::Checked;
    model->setData(cell, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
}

void SoakOperator::allCom()
{
    button("cbALL")->click();
}

QString SoakOperator::serialNumber(const QString& prefix, int length)
{
    // One draw in ten gives a number that is too short, one gives all Z letters at full length,
    // and eight give a valid number. With prefix "AB", length 10 and nextSerial_ 42, the result is
    // "AB" plus six zeros plus "42", i.e. "AB00000042"; qMax keeps the padding at zero once the
    // digits outgrow the length.
    const int kind = draw(10);
    if (kind == 0) // too short
        return prefix + QString::number(nextSerial_++);
    if (kind == 1) // wrong prefix: the cell's rule refuses its letters
        return QString(length, QLatin1Char('Z'));
    const QString digits = QString::number(nextSerial_++);
    return prefix + QString(qMax(0, int(length - prefix.size() - digits.size())), QLatin1Char('0')) + digits;
}

void SoakOperator::scanSerialNumber()
{
    const ToolSettings& s = *bench_.window->settings();
    PortTableModel* model = bench_.window->model();
    if (model->rowCount() == 0 || !(s.writeMBSN || s.writePSN))
        return;
    // MBSN is used when only it is written, or on a coin toss when both are.
    const bool mbsn = s.writeMBSN && (!s.writePSN || chance(0.5));
    const QModelIndex cell =
        model->index(draw(model->rowCount()), mbsn ? PortTableModel::MbsnColumn : PortTableModel::PsnColumn);
    const QString text = mbsn ? serialNumber(s.MBSNMatch, s.maxMBSNlen) : serialNumber(s.PSNMatch, s.maxPSNLen);
    auto* view = bench_.window->findChild<DownloadTableView*>(QStringLiteral("tblPorts"));
    // The current cell moves even when the cell then turns out not to take input.
    view->setCurrentIndex(cell);
    if (!(model->flags(cell) & Qt::ItemIsEditable) || view->isColumnHidden(cell.column()))
        return; // the operator sees the cell take no number
    view->edit(cell);
    // The last visible line edit in the viewport is taken as the editor; the QPointer turns null
    // if the editor is destroyed.
    QPointer<QLineEdit> editor;
    for (QLineEdit* e : view->viewport()->findChildren<QLineEdit*>())
        if (e->isVisible())
            editor = e;
    // The scanner types the number and Enter; a complete number may start the
    // row at once, which closes the editor under the scanner's keys.
    for (const QChar c : text) {
        if (!editor)
            return;
        QTest::keyClick(editor.data(), c.toLatin1());
    }
    if (editor)
        QTest::keyClick(editor.data(), Qt::Key_Return);
}

void SoakOperator::changeSetup()
{
    QAbstractButton* setup = button("pbSetup");
    // Each of the three toggles is clicked with a chance of 1 in 4, so it flips from whatever
    // state it had. Power-off is set outright (checked 1 time in 10), as is phase check (3 in 10),
    // and a random station is chosen.
    bench_.answers->answerDuring([setup] { setup->click(); }, {}, [this](QDialog* dialog) {
        for (const char* name : {"ckWriteMBSN", "ckWritePSN", "ckAutoGen"})
            if (chance(0.25))
                dialog->findChild<QAbstractButton*>(QLatin1String(name))->click();
        dialog->findChild<QAbstractButton*>(QStringLiteral("ckPowerOff"))->setChecked(chance(0.1));
        dialog->findChild<QGroupBox*>(QStringLiteral("gbPhaseCheck"))->setChecked(chance(0.3));
        auto* station = dialog->findChild<QComboBox*>(QStringLiteral("cbCurrent"));
        station->setCurrentIndex(draw(station->count()));
    });
}

void SoakOperator::switchAutoStart()
{
    // The key lives in the tool's INI file; the window takes it up when the
    // Setup dialog is closed with OK.
    if (!button("pbSetup")->isEnabled())
        return;
    bench_.window->settings()->comAutoStart = !bench_.window->settings()->comAutoStart;
    clickAnswered("pbSetup");
}

int SoakOperator::freeSocket()
{
    std::vector<int> free;
    // Sockets range over 1..2·sockets, matching the COM names. Returns 0 when all are full, which
    // plugOrReport ignores.
    for (int n = 1; n <= 2 * bench_.sockets; ++n)
        if (!bench_.bay->module(n))
            free.push_back(n);
    return free.empty() ? 0 : free[std::size_t(draw(int(free.size())))];
}

bool SoakOperator::plug(int number, QString* error)
{
    auto module = std::make_shared<vsim::Module>(bench_.moduleOptions);
    std::string why;
    if (!bench_.bay->plug(number, module, &why)) {
        *error = QString::fromStdString(why);
        return false;
    }
    // Ids only grow, so a module plugged again into the same socket is a different module to the
    // judge; id 0 means none.
    moduleIds_[number] = nextModuleId_++;
    // The judge is told after the id is recorded, so pluggedAt reports the new id.
    if (judge_)
        judge_->modulePlugged(QStringLiteral("COM%1").arg(number), pluggedAt(QStringLiteral("COM%1").arg(number)));
    return true;
}

void SoakOperator::plugOrReport(int number)
{
    QString error;
    // A module that fails to start is only reported; the soak goes on.
    if (number > 0 && !plug(number, &error))
        std::fprintf(stderr, "gui_soak: a module does not start under COM%d: %s\n", number, qPrintable(error));
}

PluggedModule SoakOperator::pluggedAt(const QString& port) const
{
    const int number = SocketOf(port);
    const auto id = moduleIds_.find(number);
    return {id == moduleIds_.end() ? 0 : id->second, bench_.bay->module(number)};
}

void SoakOperator::swapModule()
{
    const std::vector<int> plugged = bench_.bay->numbers();
    if (plugged.empty())
        return;
    const int number = plugged[std::size_t(draw(int(plugged.size())))];
    bench_.bay->pull(number);
    // The id is dropped with the module, so pluggedAt gives id 0 for this socket.
    moduleIds_.erase(number);
    // Half the time the operator pauses up to 299 ms, then replugs into the same socket or a
    // random free one.
    if (chance(0.5))
        QTest::qWait(draw(300));
    plugOrReport(chance(0.5) ? number : freeSocket());
}

void SoakOperator::pullRunningModule()
{
    PortTableModel* model = bench_.window->model();
    std::vector<int> running;
    for (int r = 0; r < model->rowCount(); ++r)
        if (model->port(r)->state() == PortInProgress && bench_.bay->module(SocketOf(model->port(r)->portName())))
            running.push_back(SocketOf(model->port(r)->portName()));
    if (running.empty())
        return;
    const int number = running[std::size_t(draw(int(running.size())))];
    bench_.bay->pull(number);
    moduleIds_.erase(number);
}

void SoakOperator::plugModule()
{
    // No more than `sockets` modules are plugged, although their names span twice as many sockets.
    if (int(bench_.bay->numbers().size()) < bench_.sockets)
        plugOrReport(freeSocket());
}

void SoakOperator::chooseFirmware()
{
    // Four times in five the firmware file is chosen, otherwise the .mvx file.
    const char* name = chance(0.8) ? "firmware.lod" : "firmware.mvx";
    clickAnswered("pbLodBrowse", QDir(bench_.workDir).filePath(QLatin1String(name)));
}

void SoakOperator::clearFirmware()
{
    auto* edit = bench_.window->findChild<QLineEdit*>(QStringLiteral("leLodFname"));
    if (!edit->isEnabled())
        return;
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
}

void SoakOperator::chooseCfp()
{
    clickAnswered("pbCfgBrowse", QDir(bench_.workDir).filePath(QStringLiteral("audio.cfp")));
}

void SoakOperator::clearCfp()
{
    button("pbCfpClear")->click();
}

void SoakOperator::waitAWhile()
{
    // 200 to 1499 ms.
    QTest::qWait(200 + draw(1300));
}

bool SoakOperator::windDown()
{
    button("pbStop")->click();
    PortTableModel* model = bench_.window->model();
    const auto idle = [model] {
        for (int r = 0; r < model->rowCount(); ++r) {
            PortController* row = model->port(r);
            // A row counts as busy while it runs, while a start is pending, or while its worker is
            // busy.
            if (row->state() == PortInProgress || row->isStartPending() || row->worker()->isBusy())
                return false;
        }
        return true;
    };
    if (!QTest::qWaitFor(idle, 60000))
        return false;
    // Returns false if the rows are still busy after 60 s.
    QTest::qWait(500); // the ends of the last jobs reach the window
    return true;
}
