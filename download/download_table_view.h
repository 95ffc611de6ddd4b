#pragma once
// The port table's view, with the production line's serial-number entry: the
// operator types or scans an MBSN (and PSN) into a row; once the row's numbers
// are complete the row starts by itself after the settings' SNDelay, and the
// cursor moves on to the next cell that still needs a number.

#include <QModelIndex>
#include <QTableView>
#include <QTimer>

class PortTableModel;
class ToolSettings;

class DownloadTableView : public QTableView {
    Q_OBJECT

public:
    explicit DownloadTableView(QWidget* parent = nullptr);

    // A PortTableModel also brings the settings and the serial-number columns.
    void setModel(QAbstractItemModel* model) override;

    int mbsnColumn() const { return mbsnColumn_; }
    int psnColumn() const { return psnColumn_; }
    // The row waiting for its SNDelay, -1 when none.
    int pendingRow() const { return pendingRow_; }

    // Whether `cell` holds a whole serial number: `text`, or the cell's own
    // text when `text` is empty. A complete `text` is written into the cell.
    bool isSnComplete(const QModelIndex& cell, const QString& text = {});

public slots:
    // Connected to both serial-number delegates' textChanged.
    void onSNChanged(const QString& text);
    void onTimerDone();
    void onSetCurrentIndex(const QModelIndex& index);

private:
    bool isSnColumn(int column) const { return column >= 0 && (column == mbsnColumn_ || column == psnColumn_); }
    void enterSerialNumber(const QModelIndex& cell, const QString& text);
    void commitPendingRow();
    // The last cell in table order, outside `startedRow`, still missing a number.
    QModelIndex lastIncompleteCell(int startedRow);
    void showStatus(int row, const QString& text);

    ToolSettings* settings_ = nullptr;
    int mbsnColumn_ = -1;
    int psnColumn_ = -1;
    PortTableModel* model_ = nullptr;
    QTimer commitTimer_;
    int pendingRow_ = -1;
    int pendingColumn_ = -1;
};
