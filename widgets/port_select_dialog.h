#pragma once
// A port picker: lists the ports that its own scanner finds while the dialog
// is shown. A double click on a port accepts it.

#include <QDialog>

#include "widgets/port_scan_pass.h"

class PortScanWorker;
class QListWidget;
class QListWidgetItem;

class PortSelectDialog : public QDialog {
    Q_OBJECT

public:
    // The kind of port to list: USB targets, else serial ports with
    // debug-host targets on them, else plain serial ports, else none.
    PortSelectDialog(bool usb, bool debugHost, bool serial, PortScanSources sources, QWidget* parent = nullptr);
    ~PortSelectDialog() override;

    static int PortKind(bool usb, bool debugHost, bool serial);
    int portKind() const { return portKind_; }
    // The chosen port; empty when none is selected.
    QString selectedPort() const;

public slots:
    void workerScanned(QStringList ports);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int portKind_;
    QListWidget* list_;
    PortScanWorker* scanner_;
};
