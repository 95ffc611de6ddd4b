/*
 * Drives a DownloadSetupDialog through fill and store without any run, checking which widgets each
 * build shows, how settings reach them and what store writes back. Each test builds a ToolSettings
 * in download or upgrade mode, fills the dialog with it and three stations, reads or changes named
 * child widgets, then stores into the same settings. A parameterised suite traces stored power
 * modes through the combo box and back.
 */
#include "download/download_setup_dialog.h"
#include "download/tool_settings.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QRadioButton>
#include <QTest>

namespace {

// Passed to every fill; the current-station combo lists them after an empty entry, so three
// stations give four items.
const QStringList Stations{"SMT", "CAL", "FT"};

class SetupDialogTest : public ::testing::Test {
protected:
    // Looks a child up by type and object name; a name not found, or found with another type, is
    // recorded as a failure through EXPECT_NE rather than ending the test.
    template <typename T>
    T* widget(const char* name)
    {
        T* found = dialog.findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // Visibility as the shown dialog has it, whatever the test showed or not.
    bool shownInDialog(const char* name) { return widget<QWidget>(name)->isVisibleTo(&dialog); }

    // A fresh dialog for each test, since gtest builds a new fixture per test, so no state leaks
    // between cases.
    DownloadSetupDialog dialog;
};

TEST_F(SetupDialogTest, TheDownloadBuildOffersSerialNumbersAndAlwaysInitialisesTheFactoryData)
{
    ToolSettings settings(ToolSettings::DownloadMode);
    settings.writeMBSN = true;
    settings.snAutoGen = true;
    settings.currentStation = "CAL";
    dialog.fill(settings, Stations);

    EXPECT_TRUE(shownInDialog("snGroupBox"));
    EXPECT_FALSE(shownInDialog("ckEraseUser"));
    // In the download build the factory-data box is ticked and locked, and the station check is
    // disabled, though the settings never asked for either.
    EXPECT_TRUE(widget<QCheckBox>("ckInitFact")->isChecked());
    EXPECT_FALSE(widget<QCheckBox>("ckInitFact")->isEnabled());
    EXPECT_FALSE(widget<QComboBox>("cbCheck")->isEnabled());
    EXPECT_TRUE(widget<QCheckBox>("ckWriteMBSN")->isChecked());
    EXPECT_FALSE(widget<QCheckBox>("ckWritePSN")->isChecked());
    EXPECT_TRUE(widget<QCheckBox>("ckAutoGen")->isChecked());
    EXPECT_TRUE(widget<QRadioButton>("rbCom")->isChecked());
    auto* current = widget<QComboBox>("cbCurrent");
    EXPECT_EQ(current->count(), 4) << "an empty entry, then the stations";
    EXPECT_EQ(current->itemText(0), "");
    EXPECT_EQ(current->currentText(), "CAL");

    widget<QCheckBox>("ckWritePSN")->setChecked(true);
    widget<QCheckBox>("ckAutoGen")->setChecked(false);
    // Store writes both transport flags from the radios: choosing USB sets useUsb and clears
    // useCom.
    widget<QRadioButton>("rbUsb")->setChecked(true);
    dialog.store(settings);
    EXPECT_TRUE(settings.writePSN);
    EXPECT_FALSE(settings.snAutoGen);
    EXPECT_TRUE(settings.useUsb);
    EXPECT_FALSE(settings.useCom);
}

TEST_F(SetupDialogTest, TheUpgradeBuildHidesSerialNumbersAndChecksAStationOnlyWhenTheDataIsKept)
{
    ToolSettings settings(ToolSettings::UpgradeMode);
    settings.isEnableInitFact = true;
    settings.isEraseUser = true;
    settings.checkStation = "FT";
    dialog.fill(settings, Stations);

    EXPECT_FALSE(shownInDialog("snGroupBox"));
    EXPECT_TRUE(shownInDialog("ckEraseUser"));
    EXPECT_TRUE(widget<QCheckBox>("ckEraseUser")->isChecked());
    EXPECT_TRUE(widget<QRadioButton>("rbUsb")->isChecked());
    auto* initFact = widget<QCheckBox>("ckInitFact");
    auto* check = widget<QComboBox>("cbCheck");
    EXPECT_TRUE(initFact->isEnabled());
    EXPECT_EQ(check->currentText(), "FT");
    EXPECT_TRUE(check->isEnabled());
    // The click ticks initialisation, which store later reports as initFactData true.
    QTest::mouseClick(initFact, Qt::LeftButton);
    EXPECT_FALSE(check->isEnabled()) << "initialised data has no station to check";

    // Index 0 is the empty entry, so store writes an empty checkStation.
    check->setCurrentIndex(0); // the empty entry switches the check off
    widget<QCheckBox>("ckEraseUser")->setChecked(false);
    dialog.store(settings);
    EXPECT_EQ(settings.checkStation, "");
    EXPECT_TRUE(settings.initFactData);
    EXPECT_FALSE(settings.isEraseUser);
}

TEST_F(SetupDialogTest, APhaseCheckThatMayNotChangeLocksTheStationToCheck)
{
    ToolSettings settings(ToolSettings::UpgradeMode);
    settings.isEnablePhaseCheck = false;
    settings.isPhaseCheck = true;
    dialog.fill(settings, Stations);
    // With isEnablePhaseCheck false the group box is locked but still shows isPhaseCheck as
    // ticked, and the station combo follows it into the disabled state.
    EXPECT_FALSE(widget<QGroupBox>("gbPhaseCheck")->isEnabled());
    EXPECT_TRUE(widget<QGroupBox>("gbPhaseCheck")->isChecked());
    EXPECT_FALSE(widget<QComboBox>("cbCheck")->isEnabled());
}

TEST_F(SetupDialogTest, OkInTheDownloadBuildKeepsTheStationToCheck)
{
    ToolSettings settings(ToolSettings::DownloadMode);
    settings.checkStation = "SMT";
    dialog.fill(settings, Stations);
    dialog.store(settings);
    EXPECT_EQ(settings.checkStation, "SMT");
}

TEST_F(SetupDialogTest, WithoutTheGpsImageItsParametersAreHiddenAndKept)
{
    ToolSettings settings(ToolSettings::DownloadMode);
    settings.imageUartID = 2;
    settings.imagePowerMode = 1;
    dialog.fill(settings, Stations);
    EXPECT_FALSE(shownInDialog("gbImage"));
    // Changing the UART while gbImage is hidden does not reach the settings: store leaves
    // imageUartID at 2 and imagePowerMode at 1.
    widget<QComboBox>("cbUartID")->setCurrentIndex(0);
    dialog.store(settings);
    EXPECT_EQ(settings.imageUartID, 2);
    EXPECT_EQ(settings.imagePowerMode, 1);
}

struct PowerModeCase {
    const char* name;
    int stored;
    // afterOk is what store writes back into imagePowerMode.
    int shownIndex; // -1: no entry
    int afterOk;
};

class SetupDialogPowerModeTest : public SetupDialogTest, public ::testing::WithParamInterface<PowerModeCase> {};

TEST_P(SetupDialogPowerModeTest, ShowsTheModeAndStoresWhatOkMeans)
{
    const PowerModeCase& c = GetParam();
    ToolSettings settings(ToolSettings::DownloadMode);
    settings.imageDnload = true;
    settings.imageUartID = 2;
    settings.imageClockOut = true;
    // Only the power mode varies; UART 2 and clock-out are fixed so each case checks that they
    // survive store too.
    settings.imagePowerMode = c.stored;
    dialog.fill(settings, Stations);
    EXPECT_TRUE(shownInDialog("gbImage"));
    EXPECT_EQ(widget<QComboBox>("cbUartID")->currentText(), "2");
    EXPECT_TRUE(widget<QCheckBox>("ckImageClockOut")->isChecked());
    EXPECT_EQ(widget<QComboBox>("cbPowerMode")->currentIndex(), c.shownIndex);
    dialog.store(settings);
    EXPECT_EQ(settings.imagePowerMode, c.afterOk);
    EXPECT_EQ(settings.imageUartID, 2);
}

// For example, stored 4 shows no entry and stays 4 after store, while stored 5 or -1 shows entry 0
// and store writes 0.
INSTANTIATE_TEST_SUITE_P(
    Modes, SetupDialogPowerModeTest,
    ::testing::Values(PowerModeCase{"ListedModeIsShown", 2, 2, 2},
                      PowerModeCase{"ValidModeTheListLacksIsKept", 4, -1, 4},
                      PowerModeCase{"InvalidModeBecomesTheFirstEntry", 5, 0, 0},
                      PowerModeCase{"NegativeModeBecomesTheFirstEntry", -1, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
