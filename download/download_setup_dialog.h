#pragma once
// The tool's setup: port kind, factory-data initialisation, the production
// stations, serial numbers, power-off and the GPS image parameters. Filled
// from the tool settings before it is shown; stored into them after OK.

#include <QDialog>
#include <QStringList>
#include <memory>

namespace Ui {
class DownloadSetupDialog;
}
class ToolSettings;

class DownloadSetupDialog : public QDialog {
    Q_OBJECT

public:
    explicit DownloadSetupDialog(QWidget* parent = nullptr);
    ~DownloadSetupDialog() override;

    // The stations offered are those of the production station settings.
    void fill(const ToolSettings& settings);
    void fill(const ToolSettings& settings, const QStringList& stationNames);
    void store(ToolSettings& settings) const;

public slots:
    // The station to check only matters when the factory data is kept.
    void onInitFactClicked();

private:
    std::unique_ptr<Ui::DownloadSetupDialog> ui_;
    bool upgradeMode_ = false;
};
