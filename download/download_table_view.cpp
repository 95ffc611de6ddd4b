/*
 * Turns serial numbers typed into the port table into row starts. Each edit in a serial-number
 * editor reaches onSNChanged. Once the current cell holds a full-length number, and the row's
 * other number too when both are written, the row becomes pending. It starts at once, or after
 * SNDelay milliseconds on a single-shot timer. After a start the cursor moves to the last row
 * still lacking a number. setModel refreshes the view's own copies of the model, its settings and
 * the two column numbers.
 */
#include "download/download_table_view.h"

#include <QRegularExpression>

#include "download/port_table_model.h"
#include "download/tool_settings.h"

namespace {

// A whole string of one or more ASCII letters and digits.
const QRegularExpression SnCharacters(QStringLiteral("^[a-zA-Z0-9]+$"));

} // namespace

DownloadTableView::DownloadTableView(QWidget* parent) : QTableView(parent)
{
    commitTimer_.setSingleShot(true);
    connect(&commitTimer_, &QTimer::timeout, this, &DownloadTableView::onTimerDone);
}

void DownloadTableView::setModel(QAbstractItemModel* model)
{
    // The old model's signal is disconnected first, so a replaced model cannot move this view's
    // cursor.
    if (model_)
        disconnect(model_, &PortTableModel::setCurrentIndex, this, &DownloadTableView::onSetCurrentIndex);
    model_ = qobject_cast<PortTableModel*>(model);
    if (model_) {
        settings_ = model_->settings();
        mbsnColumn_ = PortTableModel::MbsnColumn;
        psnColumn_ = PortTableModel::PsnColumn;
        connect(model_, &PortTableModel::setCurrentIndex, this, &DownloadTableView::onSetCurrentIndex);
    } else {
        settings_ = nullptr;
        mbsnColumn_ = psnColumn_ = -1;
    }
    // A new model drops any waiting start, whose row belonged to the old model.
    pendingRow_ = pendingColumn_ = -1;
    QTableView::setModel(model);
}

void DownloadTableView::onSetCurrentIndex(const QModelIndex& index)
{
    if (model())
        setCurrentIndex(model()->index(index.row(), index.column()));
}

void DownloadTableView::onSNChanged(const QString& text)
{
    // Nothing happens while neither serial number is written.
    if (!settings_ || !(settings_->writeMBSN || settings_->writePSN))
        return;
    pendingRow_ = -1; // every edit takes back a start that was waiting
    const QModelIndex cell = currentIndex();
    if (isSnColumn(cell.column()))
        enterSerialNumber(cell, text);
}

void DownloadTableView::onTimerDone()
{
    // If a later edit reset pendingRow_, the firing timer starts nothing.
    commitPendingRow();
    commitTimer_.stop();
}

void DownloadTableView::showStatus(int row, const QString& text)
{
    model_->setData(model_->index(row, PortTableModel::StatusColumn), text, Qt::DisplayRole);
}

bool DownloadTableView::isSnComplete(const QModelIndex& cell, const QString& text)
{
    // With no text given, the cell's shown value is checked instead, with its whitespace
    // collapsed. This is how the other column and the row scan are tested.
    const QString sn = text.isEmpty() ? cell.data(Qt::DisplayRole).toString().simplified() : text;
    if (!model_ || !settings_ || sn.isEmpty() || !isSnColumn(cell.column()))
        return false;
    const bool isMbsn = cell.column() == mbsnColumn_;
    const QString& prefix = isMbsn ? settings_->MBSNMatch : settings_->PSNMatch;
    // The character check applies only when a prefix is set and auto generation is off. It also
    // writes or clears the row's status text.
    if (!prefix.isEmpty() && !settings_->snAutoGen) {
        // A prefix is regexp text of its own; it can let through more than
        // the letters and digits a serial number may hold.
        if (!SnCharacters.match(sn).hasMatch()) {
            showStatus(cell.row(), QStringLiteral("It's dismatch with the rule \"a-zA-Z0-9\"!"));
            return false;
        }
        showStatus(cell.row(), QString());
    }
    // Complete means at least the maximum length. With maxMBSNlen 15, 14 characters give false and
    // 15 give true.
    if (sn.length() < (isMbsn ? settings_->maxMBSNlen : settings_->maxPSNLen))
        return false;
    // Only typed text is written to the model.
    if (!text.isEmpty())
        model_->setData(cell, text, Qt::EditRole);
    return true;
}

void DownloadTableView::enterSerialNumber(const QModelIndex& cell, const QString& text)
{
    if (text.isEmpty() || !isSnComplete(cell, text))
        return;
    // When both numbers are written, the row starts only once the sibling number is complete too.
    if (settings_->writeMBSN && settings_->writePSN) {
        const QModelIndex other =
            cell.sibling(cell.row(), cell.column() == mbsnColumn_ ? psnColumn_ : mbsnColumn_);
        if (!isSnComplete(other)) {
            setCurrentIndex(other); // the operator now enters the row's second number
            return;
        }
    }
    pendingRow_ = cell.row();
    pendingColumn_ = cell.column();
    // With SNDelay below 1 the row starts at once. With 500, the start waits 500 ms, and a further
    // complete edit restarts the timer.
    if (settings_->SNDelay < 1)
        commitPendingRow();
    else
        commitTimer_.start(settings_->SNDelay);
}

void DownloadTableView::commitPendingRow()
{
    if (!model_ || pendingRow_ < 0 || pendingRow_ >= model_->rowCount() || !isSnColumn(pendingColumn_))
        return;
    const int row = pendingRow_;
    const QModelIndex pendingCell = model_->index(row, pendingColumn_);
    // If the model refuses the start, the cursor returns to the cell so the number can be
    // corrected.
    if (!model_->startRow(row)) {
        setCurrentIndex(pendingCell);
        return;
    }
    const QModelIndex next = lastIncompleteCell(row);
    // With no incomplete cell elsewhere, the cursor goes to the started row's last column.
    setCurrentIndex(next.isValid() ? next : model_->index(row, model_->columnCount() - 1));
}

// Scans every row except the started one from top to bottom, so the last incomplete cell found
// wins. In single-number mode only the pending column is checked. Each isSnComplete call may also
// set that row's status text.
QModelIndex DownloadTableView::lastIncompleteCell(int startedRow)
{
    const bool both = settings_->writeMBSN && settings_->writePSN;
    QList<int> columns;
    if (both)
        columns = {mbsnColumn_, psnColumn_};
    else
        columns = {pendingColumn_};
    QModelIndex last;
    for (int row = 0; row < model_->rowCount(); ++row) {
        if (row == startedRow)
            continue;
        for (int column : std::as_const(columns)) {
            const QModelIndex cell = model_->index(row, column);
            if (!isSnComplete(cell))
                last = cell;
        }
    }
    return last;
}
