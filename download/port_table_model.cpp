#include "download/port_table_model.h"

#include <QBrush>
#include <QColor>
#include <QCoreApplication>
#include <QEvent>
#include <QDebug>
#include <QGuiApplication>
#include <QPalette>

#include "download/download_worker.h"
#include "download/port_controller.h"
#include "download/run_log.h"
#include "download/tool_settings.h"

namespace {

constexpr int TickFlashMs = 1000;
// Progress an operator can follow, at a few repaints a second however many ports run.
constexpr int RepaintTickMs = 200;
const QColor SerialNumberBackground(224, 255, 255);

const QString Headers[PortTableModel::ColumnCount] = {
    QStringLiteral("Enabled"), QStringLiteral("Port"),   QStringLiteral("MBSN"),     QStringLiteral("PSN"),
    QStringLiteral("Step"),    QStringLiteral("Status"), QStringLiteral("Progress"), QStringLiteral("Time"),
};

// Idle with the port present: a row in one of these may be started.
bool IsIdle(PortState state)
{
    return state == PortConnected || state == PortPassed || state == PortFailed || state == PortCanceled;
}

std::array<bool, 3> SerialSwitches(const ToolSettings& s)
{
    return {s.snAutoGen, s.writeMBSN, s.writePSN};
}

} // namespace

PortTableModel::PortTableModel(QObject* parent, ToolSettings* settings)
    : QAbstractTableModel(parent), serialSwitches_(SerialSwitches(*settings)), settings_(settings)
{
    repaintTick_.setSingleShot(true);
    repaintTick_.setInterval(RepaintTickMs);
    connect(&repaintTick_, &QTimer::timeout, this, &PortTableModel::repaintScheduledRows);
}

PortTableModel::~PortTableModel()
{
    qDeleteAll(ports_);
}

PortController* PortTableModel::port(int row) const
{
    return row >= 0 && row < ports_.size() ? ports_.at(row) : nullptr;
}

int PortTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(ports_.size());
}

int PortTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant PortTableModel::data(const QModelIndex& index, int role) const
{
    const PortController* p = index.isValid() ? port(index.row()) : nullptr;
    if (!p)
        return {};
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        switch (column) {
        case PortColumn: return p->portName();
        case MbsnColumn: return p->mbsn();
        case PsnColumn: return p->psn();
        case StepColumn: return DownloadWorker::StepName(p->step());
        case StatusColumn: {
            // The prefix hint fills an idle row's empty Status; a message of the
            // row's own (a failed serial-number rule) is never hidden by it.
            const QString hint = settings_->snHint();
            return p->step() == 0 && p->statusText().isEmpty() && !hint.isEmpty() ? hint : p->statusText();
        }
        case ProgressColumn: return PortController::StateText(p->state());
        case TimeColumn: return p->timeText();
        }
        return {};
    case Qt::EditRole:
        if (column == MbsnColumn)
            return p->mbsn();
        if (column == PsnColumn)
            return p->psn();
        return {};
    case Qt::CheckStateRole:
        if (column == EnabledColumn)
            return p->enabled() ? Qt::Checked : Qt::Unchecked;
        return {};
    case Qt::BackgroundRole:
        if (column == MbsnColumn || column == PsnColumn)
            return QBrush(SerialNumberBackground);
        return {};
    case Qt::ForegroundRole:
        return foreground(p, column);
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    }
    return {};
}

QVariant PortTableModel::foreground(const PortController* p, int column) const
{
    switch (column) {
    case MbsnColumn:
        return mbsnOk(p) ? QVariant() : QBrush(Qt::red);
    case PsnColumn:
        return psnOk(p) ? QVariant() : QBrush(Qt::red);
    case StatusColumn:
        if (!serialNumbersOk(p))
            return QBrush(Qt::red);
        break;
    case ProgressColumn:
    case TimeColumn:
        break;
    default:
        return {};
    }
    if (!p->enabled())
        return {};
    switch (p->state()) {
    case PortNotConnected: return {};
    case PortConnected: return QBrush(QGuiApplication::palette().color(QPalette::Text));
    case PortInProgress: return QBrush(Qt::blue);
    case PortPassed: return QBrush(Qt::darkGreen);
    case PortFailed:
    case PortCanceled: return QBrush(Qt::red);
    }
    return {};
}

QVariant PortTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < ColumnCount)
        return Headers[section];
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags PortTableModel::flags(const QModelIndex& index) const
{
    const PortController* p = index.isValid() ? port(index.row()) : nullptr;
    if (!p)
        return Qt::NoItemFlags;
    // Typed numbers can be typed into any row that is not running: a finished
    // row reruns only with numbers typed again for the module it now holds.
    const bool typed = !settings_->snAutoGen && p->state() != PortInProgress;
    switch (index.column()) {
    case EnabledColumn:
        return Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
    case MbsnColumn:
        return settings_->writeMBSN && typed ? Qt::ItemIsEditable | Qt::ItemIsEnabled : Qt::ItemIsEnabled;
    case PsnColumn:
        return settings_->writePSN && typed ? Qt::ItemIsEditable | Qt::ItemIsEnabled : Qt::ItemIsEnabled;
    default:
        return p->state() == PortNotConnected ? Qt::NoItemFlags : Qt::ItemIsEnabled;
    }
}

bool PortTableModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    PortController* p = index.isValid() ? port(index.row()) : nullptr;
    if (!p)
        return false;
    const int row = index.row();
    switch (index.column()) {
    case EnabledColumn:
        if (role != Qt::CheckStateRole)
            return false;
        setEnabled(row, value.toInt() == Qt::Checked, !selectingAll_);
        return true;
    case MbsnColumn:
        if (role != Qt::EditRole || !settings_->writeMBSN || settings_->snAutoGen)
            return false;
        p->setMbsn(value.toString());
        repaintRow(row);
        return true;
    case PsnColumn:
        if (role != Qt::EditRole || !settings_->writePSN || settings_->snAutoGen)
            return false;
        p->setPsn(value.toString());
        repaintRow(row);
        return true;
    case StatusColumn:
        if (role != Qt::DisplayRole || !(settings_->writeMBSN || settings_->writePSN))
            return false;
        if (value.toString() != p->statusText()) {
            p->setStatusText(value.toString());
            // Only this cell: repainting the row would reset a serial-number
            // editor of the row to the number not yet taken in.
            emit dataChanged(index, index);
        }
        return true;
    }
    return false;
}

void PortTableModel::setEnabled(int row, bool enabled, bool flashLamp)
{
    PortController* p = ports_.at(row);
    p->setEnabled(enabled);
    // The lamp shows the operator which module the row is. A port that is gone
    // or busy with its run cannot be opened: trying would freeze the window
    // for every open attempt.
    if (flashLamp && p->state() != PortNotConnected && p->state() != PortInProgress)
        p->flashLamp(TickFlashMs);
    qDebug() << "setData row:" << row << enabled << p->portName();
    if (enabled && autoStart_ && inputs_ && (p->state() == PortConnected || p->state() == PortCanceled)
        && serialNumbersOk(p))
        launch(p);
    repaintRow(row);
}

void PortTableModel::portScanned(QStringList ports)
{
    qDebug() << "SCAN:" << ports;
    QStringList remaining = ports;
    QList<PortController*> connected;
    bool changed = false;
    for (PortController* p : std::as_const(ports_)) {
        if (remaining.removeAll(p->portName()) > 0) {
            if (p->state() != PortNotConnected)
                continue;
            p->setState(PortConnected);
            refreshSerialNumbers(p);
            connected.append(p);
            changed = true;
        } else if (p->state() != PortNotConnected && p->state() != PortInProgress) {
            // Serial numbers belong to the module that was there: they go with it.
            // A running row stays: its port is locked against the scanner, so a
            // list without it was made before the lock, and a module really
            // pulled ends the run on its own.
            p->setState(PortNotConnected);
            refreshSerialNumbers(p);
            changed = true;
        }
    }
    remaining.removeDuplicates();
    if (!remaining.isEmpty()) {
        beginInsertRows({}, static_cast<int>(ports_.size()), static_cast<int>(ports_.size() + remaining.size() - 1));
        for (const QString& name : std::as_const(remaining))
            connected.append(addPort(name));
        endInsertRows();
        changed = true;
    }
    if (autoStart_ && inputs_)
        for (PortController* p : std::as_const(connected))
            if (validate(p))
                launch(p);
    if (changed) {
        emit layoutAboutToBeChanged();
        emit layoutChanged();
    }
}

PortController* PortTableModel::addPort(const QString& name)
{
    auto* p = new PortController(this, lockManager_);
    p->setEnabled(settings_->isEnableNewPort);
    p->setPortName(name);
    p->setState(PortConnected);
    refreshSerialNumbers(p);
    connect(p, &PortController::statusChanged, this, [this, p] { onWorkerStatusChanged(p); });
    connect(p, &PortController::workerLog, this, &PortTableModel::onWorkerLog);
    connect(p, &PortController::runFinished, this, &PortTableModel::runFinished);
    ports_.append(p);
    return p;
}

void PortTableModel::refreshSerialNumbers(PortController* p)
{
    // A number that is not written is kept by no row: switched on again
    // later, it would belong to the module the row held before.
    const bool generate = settings_->snAutoGen && p->state() == PortConnected;
    p->setMbsn(settings_->writeMBSN && generate ? settings_->generateMbsn() : QString());
    p->setPsn(settings_->writePSN && generate ? settings_->generatePsn() : QString());
}

void PortTableModel::renewSerialNumbers(PortController* p)
{
    if (settings_->writeMBSN)
        p->setMbsn(settings_->snAutoGen ? settings_->generateMbsn() : QString());
    if (settings_->writePSN)
        p->setPsn(settings_->snAutoGen ? settings_->generatePsn() : QString());
}

void PortTableModel::launch(PortController* p)
{
    p->startWithDelay(*inputs_);
    // Rows started one by one (typed numbers) belong to a batch that ends by itself.
    if (!autoStart_)
        finishPending_ = true;
    emit rowStarted();
}

void PortTableModel::refreshAllSerialNumbers()
{
    if (SerialSwitches(*settings_) == serialSwitches_)
        return;
    serialSwitches_ = SerialSwitches(*settings_);
    emit layoutAboutToBeChanged();
    for (PortController* p : std::as_const(ports_))
        refreshSerialNumbers(p);
    emit layoutChanged();
}

bool PortTableModel::mbsnOk(const PortController* p) const
{
    return !settings_->writeMBSN || settings_->isMbsnLengthOk(p->mbsn());
}

bool PortTableModel::psnOk(const PortController* p) const
{
    return !settings_->writePSN || settings_->isPsnLengthOk(p->psn());
}

bool PortTableModel::serialNumbersOk(const PortController* p) const
{
    return mbsnOk(p) && psnOk(p);
}

bool PortTableModel::validate(PortController* p)
{
    const int row = static_cast<int>(ports_.indexOf(p));
    if (row < 0 || !started_ || !inputs_ || !p->enabled() || !IsIdle(p->state()))
        return false;
    if (!mbsnOk(p)) {
        setData(index(row, StatusColumn), QStringLiteral("MBSN is invalid,please fill or improve it!"), Qt::DisplayRole);
        emit setCurrentIndex(index(row, MbsnColumn));
        return false;
    }
    if (!psnOk(p)) {
        setData(index(row, StatusColumn), QStringLiteral("PSN is invalid,please fill or improve it!"), Qt::DisplayRole);
        emit setCurrentIndex(index(row, PsnColumn));
        return false;
    }
    if (!p->statusText().isEmpty())
        setData(index(row, StatusColumn), QString(), Qt::DisplayRole);
    return true;
}

bool PortTableModel::startRow(int row)
{
    PortController* p = port(row);
    if (!p || !validate(p))
        return false;
    launch(p);
    return true;
}

int PortTableModel::startAll(DownloadInputs* inputs, bool autoStart)
{
    started_ = true;
    autoStart_ = autoStart;
    inputs_ = inputs;
    int count = 0;
    for (PortController* p : std::as_const(ports_)) {
        if (p->enabled() && (p->state() == PortPassed || p->state() == PortFailed))
            renewSerialNumbers(p);
        if (validate(p)) {
            launch(p);
            ++count;
        }
    }
    updateAllRows();
    return count;
}

bool PortTableModel::isBatchRunning() const
{
    // A row waiting for its start delay is part of the batch too: the batch
    // must not be reported finished before its last row has even started.
    for (const PortController* p : ports_)
        if (p->state() == PortInProgress || p->isStartPending())
            return true;
    return false;
}

void PortTableModel::onWorkerStatusChanged(QObject* object)
{
    const int row = static_cast<int>(ports_.indexOf(static_cast<PortController*>(object)));
    if (row < 0)
        return;
    const PortController* p = ports_.at(row);
    if (p->state() == PortFailed || p->state() == PortPassed)
        emit sngPortFinished(p->portName());
    scheduleRowRepaint(row);
    if (finishPending_ && !isBatchRunning()) {
        started_ = false;
        finishPending_ = false;
        emit finishedAll();
    }
}

void PortTableModel::stopAll()
{
    started_ = false;
    autoStart_ = false;
    finishPending_ = false;
    // Every worker is asked first, so that they all wind down at once.
    for (PortController* p : std::as_const(ports_))
        p->stop(false);
    QCoreApplication::processEvents();
    for (PortController* p : std::as_const(ports_))
        p->stop(true);
    // The workers' last lines ("Close port ...") are queued to this thread:
    // they reach the run log before it closes.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    updateAllRows();
    logFile_.reset();
}

void PortTableModel::clearPorts()
{
    beginResetModel();
    qDeleteAll(ports_);
    ports_.clear();
    endResetModel();
}

void PortTableModel::selectAll(bool checked)
{
    selectingAll_ = true;
    for (int row = 0; row < ports_.size(); ++row) {
        qDebug() << "selectAllCom row:" << row << checked;
        ports_.at(row)->setEnabled(checked);
        setData(index(row, EnabledColumn), checked ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
    }
    selectingAll_ = false;
    emit layoutAboutToBeChanged();
    emit layoutChanged();
}

bool PortTableModel::openLog()
{
    logFile_ = std::make_unique<RunLog>();
    // Two batches started within one second share the name: the second adds
    // to the first's lines instead of wiping them.
    if (!logFile_->open(RunLog::DefaultName(settings_->mode), RunLog::Append)) {
        logFile_.reset();
        return false;
    }
    for (const QString& note : settings_->rangeNotes())
        logFile_->append(note);
    return true;
}

QString PortTableModel::logFileName() const
{
    return logFile_ ? logFile_->fileName() : QString();
}

void PortTableModel::onWorkerLog(QString text)
{
    if (logFile_)
        logFile_->append(text);
}

void PortTableModel::repaintRow(int row)
{
    emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
}

void PortTableModel::scheduleRowRepaint(int row)
{
    firstScheduledRow_ = firstScheduledRow_ < 0 ? row : std::min(firstScheduledRow_, row);
    lastScheduledRow_ = std::max(lastScheduledRow_, row);
    if (!repaintTick_.isActive())
        repaintTick_.start();
}

void PortTableModel::repaintScheduledRows()
{
    // Rows may have gone since they were scheduled.
    const int last = std::min(lastScheduledRow_, static_cast<int>(ports_.size()) - 1);
    if (firstScheduledRow_ >= 0 && firstScheduledRow_ <= last)
        emit dataChanged(index(firstScheduledRow_, 0), index(last, ColumnCount - 1));
    firstScheduledRow_ = lastScheduledRow_ = -1;
}

void PortTableModel::updateAllRows()
{
    if (!ports_.isEmpty())
        emit dataChanged(index(0, 0), index(static_cast<int>(ports_.size()) - 1, ColumnCount - 1));
}
