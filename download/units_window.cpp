/*
 * Shows the latest unit records in a table and writes them out as CSV. The constructor builds the
 * filter controls and the table, and wires the Refresh button, a change of result and Enter in
 * either text field to refresh. Refresh asks UnitRecords for a filtered selection and keeps it in
 * shown_. Export writes shown_, so the file holds exactly the rows on screen.
 */
#include "download/units_window.h"

#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "records/unit_export.h"
#include "records/unit_records.h"
#include "records/unit_store.h"

namespace {

// Gives one text per table column, in the order of the headings: the start in local time, the
// first IMEI only, and the run time in seconds with one decimal, so 12345 ms shows as "12.3 s".
QStringList RowTexts(const UnitRecord& r)
{
    return {r.startedAt.toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")),
            r.station,
            r.port,
            r.result,
            r.mbsn,
            r.psn,
            r.imei[0],
            QString::number(r.runMs() / 1000.0, 'f', 1) + QStringLiteral(" s"),
            r.message};
}

} // namespace

UnitsWindow::UnitsWindow(UnitRecords* records, QWidget* parent)
    : QDialog(parent)
    , records_(records)
    , result_(new QComboBox(this))
    , station_(new QLineEdit(this))
    , mbsn_(new QLineEdit(this))
    , note_(new QLabel(this))
    , table_(new QTableWidget(this))
{
    setObjectName(QStringLiteral("unitsWindow"));
    setWindowTitle(tr("Units"));
    // Index 0 stands for no result filter; the other entries are passed to the selection as they
    // read.
    result_->addItems({tr("All results"), QStringLiteral("passed"), QStringLiteral("failed"), QStringLiteral("canceled")});
    station_->setPlaceholderText(tr("Station"));
    mbsn_->setPlaceholderText(tr("MBSN contains"));
    auto* refreshButton = new QPushButton(tr("Refresh"), this);
    auto* exportButton = new QPushButton(tr("Export CSV..."), this);
    auto* filters = new QHBoxLayout;
    filters->addWidget(result_);
    filters->addWidget(station_);
    filters->addWidget(mbsn_);
    filters->addWidget(refreshButton);
    filters->addStretch();
    filters->addWidget(exportButton);

    const QStringList heads = {tr("Started"), tr("Station"), tr("Port"), tr("Result"), tr("MBSN"),
                               tr("PSN"),     tr("IMEI"),    tr("Time"), tr("Message")};
    table_->setColumnCount(static_cast<int>(heads.size()));
    table_->setHorizontalHeaderLabels(heads);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(filters);
    layout->addWidget(note_);
    layout->addWidget(table_);
    note_->hide();
    resize(960, 420);

    connect(refreshButton, &QPushButton::clicked, this, &UnitsWindow::refresh);
    connect(exportButton, &QPushButton::clicked, this, &UnitsWindow::onExport);
    connect(result_, &QComboBox::currentIndexChanged, this, &UnitsWindow::refresh);
    connect(station_, &QLineEdit::returnPressed, this, &UnitsWindow::refresh);
    connect(mbsn_, &QLineEdit::returnPressed, this, &UnitsWindow::refresh);
    // Fills the table once so the window opens with records already shown.
    refresh();
}

void UnitsWindow::refresh()
{
    UnitFilter filter;
    filter.newestFirst = true;
    // At most Latest (500) matching records, the newest first.
    filter.limit = Latest;
    if (result_->currentIndex() > 0)
        filter.result = result_->currentText();
    filter.station = station_->text().trimmed();
    const QString mbsn = mbsn_->text().trimmed();
    // The typed text is wrapped in wildcards so it matches anywhere in the MBSN: "A12" becomes
    // "*A12*".
    if (!mbsn.isEmpty())
        filter.mbsnPattern = QLatin1Char('*') + mbsn + QLatin1Char('*');
    QString note;
    // The selection can return a note along with the records; the label is shown only when that
    // note has text.
    shown_ = records_->select(filter, &note);
    note_->setText(note);
    note_->setVisible(!note.isEmpty());
    // Setting the row count drops rows left over from a larger earlier selection, and setItem
    // replaces any item already in a cell.
    table_->setRowCount(static_cast<int>(shown_.size()));
    for (int row = 0; row < shown_.size(); ++row) {
        const QStringList texts = RowTexts(shown_[row]);
        for (int column = 0; column < texts.size(); ++column)
            table_->setItem(row, column, new QTableWidgetItem(texts[column]));
    }
    table_->resizeColumnsToContents();
}

bool UnitsWindow::exportCsv(const QString& path)
{
    QFile file(path);
    // Truncate discards any longer contents of an earlier file, and a write that returns -1 counts
    // as failure.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(RecordCsv(shown_)) >= 0;
}

void UnitsWindow::onExport()
{
    const QString path = QFileDialog::getSaveFileName(this, tr("Export units"), QStringLiteral("units.csv"),
                                                      tr("CSV files (*.csv)"));
    // An empty path means the dialog was canceled, which is not reported.
    if (!path.isEmpty() && !exportCsv(path))
        QMessageBox::critical(this, tr("Error"), tr("Cannot write %1").arg(path));
}
