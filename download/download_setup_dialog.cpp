/*
 * Moves settings between ToolSettings and the setup form. fill copies them in and shows or enables
 * controls by build mode; store copies the controls back after OK. onInitFactClicked runs at the
 * end of fill and on each click of the init box. It keeps the check-station box enabled only in
 * upgrade mode, with phase check enabled and the factory data not initialised. fill must run
 * before store, since store relies on the form state that fill set up.
 */
#include "download/download_setup_dialog.h"

#include "download/tool_settings.h"
#include "download/window_style.h"
#include "factory/station_setting.h"
#include "ui_download_setup_dialog.h"

namespace {

void FillStations(QComboBox* box, const QStringList& names, const QString& current)
{
    box->clear();
    // An empty first entry stands for no station. A current name not in the list leaves that entry
    // selected, so store writes an empty name.
    box->addItem(QString()); // no station: that check is off
    box->addItems(names);
    const int index = box->findText(current);
    if (index >= 0)
        box->setCurrentIndex(index);
}

} // namespace

DownloadSetupDialog::DownloadSetupDialog(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::DownloadSetupDialog>())
{
    ui_->setupUi(this);
    setStyleSheet(WindowStyleSheet());
    connect(ui_->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui_->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(ui_->ckInitFact, &QCheckBox::clicked, this, &DownloadSetupDialog::onInitFactClicked);
}

DownloadSetupDialog::~DownloadSetupDialog() = default;

void DownloadSetupDialog::fill(const ToolSettings& settings)
{
    fill(settings, StationSetting::Instance()->getStationNames());
}

void DownloadSetupDialog::fill(const ToolSettings& settings, const QStringList& stationNames)
{
    // Remembered for onInitFactClicked, which runs later without the settings.
    upgradeMode_ = settings.mode == ToolSettings::UpgradeMode;
    FillStations(ui_->cbCurrent, stationNames, settings.currentStation);
    // Shown in both builds, so that OK in the download build keeps the
    // station that the file names.
    FillStations(ui_->cbCheck, stationNames, settings.checkStation);

    ui_->gbPhaseCheck->setChecked(settings.isPhaseCheck);
    ui_->gbPhaseCheck->setEnabled(settings.isEnablePhaseCheck);
    ui_->ckInitFact->setChecked(settings.initFactData);
    ui_->ckEraseUser->setVisible(upgradeMode_);
    if (upgradeMode_) {
        ui_->ckInitFact->setEnabled(settings.isEnableInitFact);
        ui_->snGroupBox->setVisible(false);
        ui_->ckEraseUser->setChecked(settings.isEraseUser);
    } else {
        // Download mode always initialises the factory data.
        ui_->ckInitFact->setEnabled(false);
        ui_->cbCheck->setEnabled(false);
        ui_->ckWriteMBSN->setChecked(settings.writeMBSN);
        ui_->ckWritePSN->setChecked(settings.writePSN);
        ui_->ckAutoGen->setChecked(settings.snAutoGen);
    }

    ui_->rbCom->setChecked(settings.useCom);
    ui_->rbUsb->setChecked(settings.useUsb);
    ui_->rbUsb->setEnabled(settings.enableUSB);
    ui_->ckPowerOff->setChecked(settings.PowerOff);
    ui_->gbImage->setVisible(settings.imageDnload);
    if (settings.imageDnload) {
        // A UART id not in the list leaves the box as it was, and store then writes the number of
        // the entry shown.
        const int uart = ui_->cbUartID->findText(QString::number(settings.imageUartID));
        if (uart >= 0)
            ui_->cbUartID->setCurrentIndex(uart);
        ui_->ckImageClockOut->setChecked(settings.imageClockOut);
        // Valid modes that the list does not name (only the INI can hold
        // them) show no entry, and OK keeps them unless one is chosen.
        ui_->cbPowerMode->setCurrentIndex(settings.isImagePowerModeValid() ? settings.imagePowerMode : 0);
    }
    onInitFactClicked();
}

void DownloadSetupDialog::onInitFactClicked()
{
    // For example, in upgrade mode with phase check enabled and init unchecked, the box is
    // enabled; checking init disables it.
    ui_->cbCheck->setEnabled(!ui_->ckInitFact->isChecked() && upgradeMode_ && ui_->gbPhaseCheck->isEnabled());
}

void DownloadSetupDialog::store(ToolSettings& settings) const
{
    settings.useCom = ui_->rbCom->isChecked();
    settings.useUsb = ui_->rbUsb->isChecked();
    settings.isPhaseCheck = ui_->gbPhaseCheck->isChecked();
    settings.initFactData = ui_->ckInitFact->isChecked();
    settings.checkStation = ui_->cbCheck->currentText();
    settings.currentStation = ui_->cbCurrent->currentText();
    settings.writeMBSN = ui_->ckWriteMBSN->isChecked();
    settings.writePSN = ui_->ckWritePSN->isChecked();
    settings.snAutoGen = ui_->ckAutoGen->isChecked();
    settings.PowerOff = ui_->ckPowerOff->isChecked();
    // isEraseUser is written only in the upgrade build, where its box is shown.
    if (settings.mode == ToolSettings::UpgradeMode)
        settings.isEraseUser = ui_->ckEraseUser->isChecked();
    // The image fields are stored only when the GPS group was shown. A current index of -1 (no
    // entry) keeps the stored power mode.
    if (settings.imageDnload) {
        settings.imageUartID = ui_->cbUartID->currentText().toInt();
        settings.imageClockOut = ui_->ckImageClockOut->isChecked();
        if (ui_->cbPowerMode->currentIndex() >= 0)
            settings.imagePowerMode = ui_->cbPowerMode->currentIndex();
    }
}
