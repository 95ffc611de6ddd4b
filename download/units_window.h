#pragma once
// The Units window: the latest unit records (the line's when a line
// database answers, else the station's journal), filtered by result, station
// and MBSN text, exported as CSV.

#include <QDialog>
#include <QList>

#include "records/unit_record.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QTableWidget;
class UnitRecords;

class UnitsWindow : public QDialog {
    Q_OBJECT

public:
    // Records shown at most, newest first.
    static constexpr int Latest = 500;

    UnitsWindow(UnitRecords* records, QWidget* parent = nullptr);

    QTableWidget* table() const { return table_; }
    const QList<UnitRecord>& shown() const { return shown_; }
    // Writes the shown records to `path`; false when the file cannot be written.
    bool exportCsv(const QString& path);

public slots:
    void refresh();
    void onExport();

private:
    UnitRecords* records_;
    QComboBox* result_;
    QLineEdit* station_;
    QLineEdit* mbsn_;
    QLabel* note_;
    QTableWidget* table_;
    QList<UnitRecord> shown_;
};
