/*
 * A port chooser filled by its own PortScanWorker, which runs while the dialog is shown and is
 * stopped when the dialog is hidden or destroyed. Each report rebuilds the list and keeps the
 * current choice if that port is still listed. PortKind() turns the three flags into one scan
 * kind.
 */
#include "widgets/port_select_dialog.h"

#include "widgets/port_scan_worker.h"

#include <QDialogButtonBox>
#include <QListWidget>
#include <QVBoxLayout>

PortSelectDialog::PortSelectDialog(bool usb, bool debugHost, bool serial, PortScanSources sources, QWidget* parent)
    : QDialog(parent)
    , portKind_(PortKind(usb, debugHost, serial))
    , list_(new QListWidget(this))
    , scanner_(new PortScanWorker(std::move(sources), this))
{
    setWindowTitle(tr("Port Select"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(list_, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
    connect(scanner_, &PortScanWorker::workerScanned, this, &PortSelectDialog::workerScanned);
}

PortSelectDialog::~PortSelectDialog()
{
    // The scanner is a child and is deleted only after this body runs, so its thread is stopped
    // first.
    scanner_->stop(true);
}

int PortSelectDialog::PortKind(bool usb, bool debugHost, bool serial)
{
    // USB takes priority over the other flags. Serial together with debugHost selects debug-host
    // targets, and debugHost alone, without serial, selects no ports.
    if (usb)
        return PortScanPass::UsbPorts;
    if (serial)
        return debugHost ? PortScanPass::DebugHostPorts : PortScanPass::SerialPorts;
    return PortScanPass::NoPorts;
}

QString PortSelectDialog::selectedPort() const
{
    const QListWidgetItem* item = list_->currentItem();
    // A current item that has been deselected counts as no choice, giving an empty string.
    return item && item->isSelected() ? item->text() : QString();
}

void PortSelectDialog::workerScanned(QStringList ports)
{
    // The chosen port stays chosen while it is there.
    const QString chosen = selectedPort();
    list_->clear();
    list_->addItems(ports);
    const auto found = list_->findItems(chosen, Qt::MatchExactly);
    if (!chosen.isEmpty() && !found.isEmpty())
        list_->setCurrentItem(found.first());
}

void PortSelectDialog::showEvent(QShowEvent* event)
{
    // The kind is set on every show, before the scanner is started.
    scanner_->setPortKind(portKind_);
    // The busy check keeps a second show from starting a scan that is already running.
    if (!scanner_->isBusy())
        scanner_->start();
    QDialog::showEvent(event);
}

void PortSelectDialog::hideEvent(QHideEvent* event)
{
    // Stopping while hidden keeps a hidden dialog from scanning or opening ports, and showEvent()
    // starts the scanner again.
    scanner_->stop(true);
    QDialog::hideEvent(event);
}
