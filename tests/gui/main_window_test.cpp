// The main window on scripted ports: its form, the inputs and their
// readiness, Start's refusals with their boxes and run-log lines, the setup
// dialog, and what it keeps of its layout.

#include "download/download_main_window.h"
#include "download/download_setup_dialog.h"
#include "download/port_table_model.h"
#include "download/regexp_editor_delegate.h"
#include "message_box_answer.h"
#include "scripted_ports.h"
#include "tool_work_dir.h"
#include "tools/sample_data.h"
#include "widgets/port_scan_worker.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QCompleter>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTest>
#include <QToolBar>

namespace {

// One build per parameter: mode 0 is download and mode 1 is upgrade. word is the build's name in
// its About title, and name is the test suffix.
struct ModeCase {
    const char* name;
    int mode;
    const char* word;
};

// A work directory with the sample inputs, and windows on scripted ports.
class MainWindowFixture {
protected:
    // The fixture writes the sample inputs, plus garbage.lod, which is not a LOD file, for the
    // refusal cases. It uses EXPECT rather than ASSERT because a fatal failure inside a
    // constructor would not stop the test.
    MainWindowFixture()
    {
        EXPECT_TRUE(samples::WriteSamples(work.path(), samples::SampleOptions{}, nullptr));
        QFile garbage(work.filePath("garbage.lod"));
        EXPECT_TRUE(garbage.open(QIODevice::WriteOnly));
        garbage.write("not a lod file\n");
    }

    // The window scans the port lists behind ports.sources(), so a test can set names before the
    // window exists or change them later.
    std::unique_ptr<DownloadMainWindow> makeWindow(int mode)
    {
        return std::make_unique<DownloadMainWindow>(ports.sources(), mode);
    }

    // Waits until the table shows exactly `names`.
    static bool showsPorts(DownloadMainWindow& window, const QStringList& names)
    {
        // Polls the Port column for up to 30 seconds until it equals names in order. This checks
        // the sorting and also that skipped names are absent.
        return QTest::qWaitFor(
            [&] {
                QStringList shown;
                for (int row = 0; row < window.model()->rowCount(); ++row)
                    shown << window.model()->index(row, PortTableModel::PortColumn).data().toString();
                return shown == names;
            },
            30000);
    }

    template <typename T>
    static T* child(DownloadMainWindow& window, const char* name)
    {
        // When the child is missing, the failure is recorded with its name, and null is returned.
        T* found = window.findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    ToolWorkDir work;
    ScriptedPorts ports;
};

class MainWindowTest : public MainWindowFixture, public ::testing::TestWithParam<ModeCase> {};

TEST_P(MainWindowTest, ShowsTheTitleTheFormAndTheToolBar)
{
    // Each test below runs once for each build.
    auto window = makeWindow(GetParam().mode);
    EXPECT_EQ(window->windowTitle(), "Velmora GSM&GPS Download Tool  v02.01.01");
    EXPECT_EQ(window->height(), 480);
    EXPECT_GE(window->width(), 800) << "wider when the columns need it";
    EXPECT_FALSE(window->windowIcon().isNull());
    // The style sheet may name MS Shell Dlg 2 only where that font family is installed.
    EXPECT_FALSE(window->styleSheet().contains("MS Shell Dlg 2") && !QFontDatabase::hasFamily("MS Shell Dlg 2"));
    EXPECT_TRUE(window->styleSheet().startsWith("* { font: 11pt \""));

    for (const char* name : {"leLodFname", "leImageFname", "leCfpFname"})
        EXPECT_NE(window->findChild<QLineEdit*>(name), nullptr) << name;
    // A null text means only the button's presence is checked, not its caption.
    const std::pair<const char*, const char*> buttons[] = {
        {"pbStart", "Start"}, {"pbStop", "Stop"}, {"pbExit", "Exit"}, {"pbLodBrowse", nullptr},
        {"pbImageClear", nullptr}, {"pbImageBrowse", nullptr}, {"pbCfpClear", nullptr}, {"pbCfgBrowse", nullptr}};
    for (const auto& [name, text] : buttons) {
        auto* button = child<QPushButton>(*window, name);
        if (button && text) {
            EXPECT_EQ(button->text(), text);
        }
    }
    EXPECT_EQ(child<QCheckBox>(*window, "cbALL")->text(), "ALL-COM");
    EXPECT_EQ(child<QCheckBox>(*window, "cbFwh")->text(), "8955");
    EXPECT_EQ(child<QCheckBox>(*window, "cbGps")->text(), "GPS");
    EXPECT_EQ(child<QLineEdit>(*window, "leImageFname")->toolTip(), "This is image file.");
    EXPECT_EQ(child<QTableView>(*window, "tblPorts")->model(), window->model());

    auto* bar = window->findChild<QToolBar*>("Normal");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->height(), 30);
    QStringList actions;
    // Separators are skipped. The remaining actions must come in this order, each with an icon.
    for (QAction* action : bar->actions()) {
        if (!action->isSeparator()) {
            actions << action->text();
            EXPECT_FALSE(action->icon().isNull()) << action->text().toStdString();
        }
    }
    EXPECT_EQ(actions, QStringList({"About", "Help", "Units"}));
}

TEST_P(MainWindowTest, AboutAndHelpNameTheBuild)
{
    auto window = makeWindow(GetParam().mode);
    // The About and Help boxes share one title that names the build.
    const QString title = QString("About Velmora %1 tool").arg(GetParam().word);
    AnsweredBox about;
    AnswerNextMessageBox(about, QMessageBox::Ok);
    // The slots are called directly. AnswerNextMessageBox answers the box with Ok and records its
    // title and text.
    window->onAbout();
    EXPECT_EQ(about.title, title);
    EXPECT_TRUE(about.text.contains("v02.01.01"));

    AnsweredBox help;
    AnswerNextMessageBox(help, QMessageBox::Ok);
    window->onHelpTopic();
    EXPECT_EQ(help.title, title);
    EXPECT_TRUE(help.text.startsWith("use bat to set config first time\n"));
}

TEST_P(MainWindowTest, ScansItsKindOfPortAndIsReadyOnceTheInputsExist)
{
    // The names are given unsorted, and the download build lists them sorted. The upgrade build
    // scans USB ports instead, so it shows neither name.
    ports.set({"COM2", "COM1"});
    auto window = makeWindow(GetParam().mode);
    const bool download = GetParam().mode == 0;
    EXPECT_EQ(window->scanner()->portKind(), download ? PortScanPass::DebugHostPorts : PortScanPass::UsbPorts);
    if (download) {
        EXPECT_TRUE(showsPorts(*window, {"COM1", "COM2"}));
    }
    // No input file is set yet, so the window is NotReady and both Start and Stop are off.
    EXPECT_EQ(window->runState(), DownloadMainWindow::NotReady);
    EXPECT_FALSE(child<QPushButton>(*window, "pbStart")->isEnabled());
    EXPECT_FALSE(child<QPushButton>(*window, "pbStop")->isEnabled());

    // The upgrade build may write the audio data alone; the download build needs the firmware.
    child<QLineEdit>(*window, "leCfpFname")->setText(work.filePath("audio.cfp"));
    // The audio data alone makes the upgrade build Ready; the download build stays NotReady until
    // the firmware is set.
    EXPECT_EQ(window->runState(), download ? DownloadMainWindow::NotReady : DownloadMainWindow::Ready);
    child<QLineEdit>(*window, "leLodFname")->setText(work.filePath("firmware.lod"));
    EXPECT_EQ(window->runState(), DownloadMainWindow::Ready);
    EXPECT_TRUE(child<QPushButton>(*window, "pbStart")->isEnabled());

    // The GPS image, once switched on, is needed too.
    child<QCheckBox>(*window, "cbGps")->click();
    // GPS switched on with no image sets the window back to NotReady, and the image path widget is
    // enabled.
    EXPECT_EQ(window->runState(), DownloadMainWindow::NotReady);
    EXPECT_TRUE(child<QWidget>(*window, "imagePath")->isEnabled());
    child<QLineEdit>(*window, "leImageFname")->setText(work.filePath("gps.img"));
    EXPECT_EQ(window->runState(), DownloadMainWindow::Ready);
    // Switching 8955 off disables the firmware path widget.
    child<QCheckBox>(*window, "cbFwh")->click();
    EXPECT_FALSE(child<QWidget>(*window, "wiPath")->isEnabled());

    // A fresh ToolSettings loaded from storage shows that both switches were written without an
    // explicit save.
    ToolSettings stored(GetParam().mode);
    stored.load();
    EXPECT_FALSE(stored.gsmDnload) << "the switches are saved at once";
    EXPECT_TRUE(stored.imageDnload);
}

INSTANTIATE_TEST_SUITE_P(Builds, MainWindowTest,
                         ::testing::Values(ModeCase{"Download", 0, "download"}, ModeCase{"Upgrade", 1, "upgrade"}),
                         [](const auto& info) { return std::string(info.param.name); });

class MainWindowFiles : public MainWindowFixture, public ::testing::Test {};

// Runs for each of the three file fields, with GPS switched on first.
TEST_F(MainWindowFiles, ANameThatIsNoFileShowsInRed)
{
    auto window = makeWindow(0);
    child<QCheckBox>(*window, "cbGps")->click();
    // The exact style sheet the window puts on a field whose name is not a file.
    const char* red = "color: rgb(255, 0, 0);";
    // Pairs each edit with the settings member it writes, read later through a pointer to member.
    const std::pair<const char*, QString ToolSettings::*> edits[] = {
        {"leLodFname", &ToolSettings::lodFname}, {"leCfpFname", &ToolSettings::cfpFname},
        {"leImageFname", &ToolSettings::imageFname}};
    for (const auto& [name, field] : edits) {
        auto* edit = child<QLineEdit>(*window, name);
        // A missing path turns the field red and is still stored in the settings.
        QTest::keyClicks(edit, work.filePath("missing.lod"));
        EXPECT_EQ(edit->styleSheet(), red) << name;
        EXPECT_EQ(window->settings()->*field, work.filePath("missing.lod")) << name;
        // An existing file clears the style, and so does an empty field.
        edit->setText(work.filePath("firmware.lod"));
        EXPECT_EQ(edit->styleSheet(), "") << name;
        edit->clear();
        EXPECT_EQ(edit->styleSheet(), "") << name << ": an empty name is no error";
    }
}

TEST_F(MainWindowFiles, AChosenFileIsTakenAndSavedAndClearEmptiesIt)
{
    auto window = makeWindow(0);
    QString caption, filter;
    // HandleNextModal runs this lambda on the next file dialog. The lambda records the caption and
    // filters, picks audio.cfp and accepts the dialog.
    HandleNextModal<QFileDialog>([&](QFileDialog* dialog) {
        caption = dialog->windowTitle();
        filter = dialog->nameFilters().join(";;");
        dialog->selectFile(work.filePath("audio.cfp"));
        // The call goes through QDialog's public accept(); because accept is virtual, the file
        // dialog's own accept still runs.
        static_cast<QDialog*>(dialog)->accept();
    });
    child<QPushButton>(*window, "pbCfgBrowse")->click();
    EXPECT_EQ(caption, "Open CFP file");
    EXPECT_EQ(filter, "CFP files (*.cfp)");
    EXPECT_EQ(child<QLineEdit>(*window, "leCfpFname")->text(), work.filePath("audio.cfp"));
    EXPECT_TRUE(child<QPushButton>(*window, "pbCfpClear")->isEnabled());
    // A freshly loaded ToolSettings shows that the chosen name was saved at once.
    ToolSettings stored(0);
    stored.load();
    EXPECT_EQ(stored.cfpFname, work.filePath("audio.cfp"));

    // Clear empties both the field and the setting, and disables itself.
    child<QPushButton>(*window, "pbCfpClear")->click();
    EXPECT_EQ(child<QLineEdit>(*window, "leCfpFname")->text(), "");
    EXPECT_EQ(window->settings()->cfpFname, "");
    EXPECT_FALSE(child<QPushButton>(*window, "pbCfpClear")->isEnabled());
}

// One refusal of Start: the settings changes the case applies, the expected box title and text,
// and the run-log line.
struct RefusalCase {
    const char* name;
    std::function<void(ToolSettings&)> settings;
    const char* title;
    const char* text;
    const char* logLine; // empty: no run log is opened
};

class MainWindowStart : public MainWindowFixture, public ::testing::TestWithParam<RefusalCase> {};

TEST_P(MainWindowStart, RefusesWithItsBoxAndLogLine)
{
    const RefusalCase& c = GetParam();
    ports.set({"COM1"});
    // The settings are written before the window is made, and the case's own changes are applied
    // last.
    work.writeSettings(0, [&](ToolSettings& s) {
        s.lodFname = work.filePath("firmware.lod");
        s.imageFname = work.filePath("gps.img");
        s.isEnableNewPort = false; // no row starts
        s.comAutoStart = false;
        c.settings(s);
    });
    auto window = makeWindow(0);
    ASSERT_TRUE(showsPorts(*window, {"COM1"}));
    // This case switches 8955 off through its box after the ports show.
    if (QString(c.name) == "BothSwitchesOff")
        child<QCheckBox>(*window, "cbFwh")->click();
    // Start is enabled here, so the refusal comes from Start's own checks and not from input
    // readiness.
    ASSERT_TRUE(child<QPushButton>(*window, "pbStart")->isEnabled());

    AnsweredBox box;
    AnswerNextMessageBox(box, QMessageBox::Ok);
    child<QPushButton>(*window, "pbStart")->click();
    EXPECT_EQ(box.title, c.title);
    EXPECT_EQ(box.text, c.text);
    // After every refusal the window stays Ready, Start stays enabled and Stop stays off.
    EXPECT_EQ(window->runState(), DownloadMainWindow::Ready);
    EXPECT_TRUE(child<QPushButton>(*window, "pbStart")->isEnabled());
    EXPECT_FALSE(child<QPushButton>(*window, "pbStop")->isEnabled());

    const QStringList logs = work.logFiles();
    // An empty logLine means no run-log file may exist. Otherwise there must be exactly one
    // download.* file, holding that line alone.
    if (QString(c.logLine).isEmpty()) {
        EXPECT_TRUE(logs.isEmpty()) << qPrintable(logs.join(' '));
    } else {
        ASSERT_EQ(logs.size(), 1);
        EXPECT_TRUE(logs[0].startsWith("download.")) << qPrintable(logs[0]);
        EXPECT_EQ(work.logText(logs[0]), QString(c.logLine) + "\n");
    }
    // Scanning goes on at the idle pace after a refusal.
    EXPECT_EQ(window->scanner()->interval(), window->settings()->idlePollingInterval);
    // A port added after the refusal still shows up, so scanning continued.
    ports.set({"COM1", "COM2"});
    EXPECT_TRUE(showsPorts(*window, {"COM1", "COM2"}));
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, MainWindowStart,
    ::testing::Values(
        RefusalCase{"BothSwitchesOff", [](ToolSettings&) {}, "Error", "8955 and GPS must be enabled at least one!", ""},
        RefusalCase{"GpsPowerModeOutOfRange",
                    [](ToolSettings& s) {
                        // Power mode 5 lies outside the accepted 0, 1 and 2.
                        s.imageDnload = true;
                        s.imagePowerMode = 5;
                    },
                    "Error", "The GPS power mode is error! The value must be 0 or 1 or 2,refer to VIB/VCAM/GPIO24.", ""},
        RefusalCase{"FirmwareThatIsNoLod", [](ToolSettings& s) { s.lodFname = "garbage.lod"; }, "Error",
                    "Can't load garbage.lod: line 1: expected an @ line with the packet's address before the data",
                    "Error: can't load garbage.lod: line 1: expected an @ line with the packet's address before the "
                    "data"},
        RefusalCase{"CfpThatIsNoLod", [](ToolSettings& s) { s.cfpFname = "garbage.lod"; }, "Error",
                    "Can't load cfp file garbage.lod: line 1: expected an @ line with the packet's address before the "
                    "data",
                    "Error: can't load cfp file garbage.lod: line 1: expected an @ line with the packet's address "
                    "before the data"},
        RefusalCase{"GpsUartThree",
                    [](ToolSettings& s) {
                        // UART 3 is refused; only 1 or 2 pass.
                        s.imageDnload = true;
                        s.imageUartID = 3;
                    },
                    "Error", "Image Uart ID must be 1 or 2!", "Error: image UART ID!"},
        RefusalCase{"StationTheFileDoesNotList",
                    [](ToolSettings& s) {
                        // With the phase check on, a station missing from cfg/PhaseCheck.ini is
                        // refused, and the message lists the stations the file does hold.
                        s.isPhaseCheck = true;
                        s.currentStation = "XX";
                    },
                    "Error", "currentStation XX is not a station of cfg/PhaseCheck.ini, which lists SMT, BT, FT, CAL, RF, FINAL",
                    "Error: currentStation XX is not a station of cfg/PhaseCheck.ini, which lists SMT, BT, FT, CAL, RF, "
                    "FINAL"},
        RefusalCase{"NoPortEnabled", [](ToolSettings&) {}, "", "No Ports started.", "No Ports started!"}),
    [](const auto& info) { return std::string(info.param.name); });

// With gsmDnload off in the stored settings, the window complains while starting up. qWaitFor
// keeps the event loop running until the box has been shown.
TEST(MainWindowStartUp, WithBothSwitchesOffItAsksForOne)
{
    ToolWorkDir work;
    work.writeSettings(0, [](ToolSettings& s) { s.gsmDnload = false; });
    ScriptedPorts ports;
    AnsweredBox box;
    AnswerNextMessageBox(box, QMessageBox::Ok);
    DownloadMainWindow window(ports.sources(), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return box.shown; }, 30000));
    EXPECT_EQ(box.title, "Error");
    EXPECT_EQ(box.text, "8955 and GPS must be enabled at least one,please change settings!");
}

class MainWindowSetup : public MainWindowFixture, public ::testing::Test {};

TEST_F(MainWindowSetup, AnotherKindOfPortClearsTheRowsAndScansThatKind)
{
    ports.set({"COM1", "COM2"});
    ports.setUsb({"USB-1-1"});
    auto window = makeWindow(0);
    ASSERT_TRUE(showsPorts(*window, {"COM1", "COM2"}));

    // Cancelled: nothing changes.
    HandleNextModal<DownloadSetupDialog>([](DownloadSetupDialog* dialog) {
        dialog->findChild<QRadioButton*>("rbUsb")->click();
        dialog->reject();
    });
    child<QPushButton>(*window, "pbSetup")->click();
    EXPECT_TRUE(window->settings()->useCom);
    EXPECT_EQ(window->model()->rowCount(), 2);

    // The delegate is fetched before the accepted setup, so the test sees that this same delegate
    // takes the new pattern.
    auto* mbsnDelegate = qobject_cast<RegexpEditorDelegate*>(
        child<QTableView>(*window, "tblPorts")->itemDelegateForColumn(PortTableModel::MbsnColumn));
    ASSERT_NE(mbsnDelegate, nullptr);
    // The prefix is set directly in the settings; with generated numbers it is ignored.
    window->settings()->MBSNMatch = "AB";
    HandleNextModal<DownloadSetupDialog>([](DownloadSetupDialog* dialog) {
        dialog->findChild<QRadioButton*>("rbUsb")->click();
        dialog->findChild<QCheckBox*>("ckWriteMBSN")->setChecked(true);
        dialog->findChild<QCheckBox*>("ckAutoGen")->setChecked(true);
        dialog->accept();
    });
    child<QPushButton>(*window, "pbSetup")->click();
    // Accepting USB switches the scanner to USB ports and drops the serial rows.
    EXPECT_TRUE(window->settings()->useUsb);
    EXPECT_FALSE(window->settings()->useCom);
    EXPECT_EQ(window->scanner()->portKind(), PortScanPass::UsbPorts);
    EXPECT_TRUE(showsPorts(*window, {"USB-1-1"})) << "the serial rows are gone";
    // Generated numbers ignore the prefix: any 17 letters and digits, nothing else.
    EXPECT_TRUE(mbsnDelegate->regExp().match("XY345678901234567").hasMatch());
    EXPECT_FALSE(mbsnDelegate->regExp().match("XY34567890123456").hasMatch());
    EXPECT_FALSE(mbsnDelegate->regExp().match("XY34567890123456-").hasMatch());
    // The MBSN column shows because writeMBSN is on; the PSN column stays hidden.
    EXPECT_FALSE(child<QTableView>(*window, "tblPorts")->isColumnHidden(PortTableModel::MbsnColumn));
    EXPECT_TRUE(child<QTableView>(*window, "tblPorts")->isColumnHidden(PortTableModel::PsnColumn));
}

TEST_F(MainWindowSetup, PortsTheSettingsSkipAreNeverScannedNorShown)
{
    // skipPorts is a comma-separated list; the space after the comma does not become part of the
    // name.
    work.writeSettings(0, [](ToolSettings& s) { s.skipPorts = "COM2, /dev/ttyS0"; });
    ports.set({"COM1", "COM2", "COM3"});
    auto window = makeWindow(0);
    ASSERT_TRUE(showsPorts(*window, {"COM1", "COM3"}));
    // exclusions records each exclusion list the window passed to the scripted ports. It is read
    // under ports.lock, and every list must hold both names.
    QMutexLocker lock(&ports.lock);
    ASSERT_FALSE(ports.exclusions.isEmpty());
    for (const QStringList& excluded : ports.exclusions)
        EXPECT_TRUE(excluded.contains("COM2") && excluded.contains("/dev/ttyS0")) << qPrintable(excluded.join(','));
}

TEST_F(MainWindowSetup, TheSerialNumberEditorsHintAtTheRuleTheyAccept)
{
    work.writeSettings(0, [](ToolSettings& s) {
        s.writeMBSN = s.writePSN = true;
        s.snAutoGen = false;
        s.MBSNMatch = "AB";
        s.PSNMatch = "P7";
    });
    auto window = makeWindow(0);
    auto* table = child<QTableView>(*window, "tblPorts");
    // MBSN: prefix AB plus 15 letters or digits, 17 in all. PSN: prefix P7 plus 18, 20 in all.
    const std::pair<int, const char*> columns[] = {{PortTableModel::MbsnColumn, "AB[a-zA-Z0-9]{15}"},
                                                   {PortTableModel::PsnColumn, "P7[a-zA-Z0-9]{18}"}};
    for (const auto& [column, hint] : columns) {
        // createEditor is called directly, and the unique_ptr deletes each editor at the end of
        // its iteration.
        std::unique_ptr<QWidget> editor(
            table->itemDelegateForColumn(column)->createEditor(table->viewport(), {}, QModelIndex()));
        auto* line = qobject_cast<QLineEdit*>(editor.get());
        ASSERT_NE(line, nullptr);
        ASSERT_NE(line->completer(), nullptr);
        EXPECT_EQ(line->completer()->model()->index(0, 0).data().toString(), hint);
        // X is refused at the prefix's first place and B, 1 and 2 can't start either prefix, so
        // nothing is typed.
        QTest::keyClicks(line, "XB12");
        EXPECT_EQ(line->text(), "") << "text off the rule cannot be typed";
    }
}

TEST_F(MainWindowSetup, GeometryAndColumnWidthsComeBackAfterTheNextSave)
{
    {
        // The first window lives in its own scope and is destroyed before the second one opens.
        auto window = makeWindow(0);
        window->show();
        window->resize(900, 600);
        child<QTableView>(*window, "tblPorts")->horizontalHeader()->resizeSection(PortTableModel::PortColumn, 133);
        // Close asks for confirmation, and Yes lets it close. The saved settings then carry the
        // size and the Port column width to the next window.
        AnsweredBox confirm;
        AnswerNextMessageBox(confirm, QMessageBox::Yes);
        ASSERT_TRUE(window->close());
        window->settings()->save();
    }
    auto window = makeWindow(0);
    EXPECT_EQ(window->size(), QSize(900, 600));
    EXPECT_EQ(child<QTableView>(*window, "tblPorts")->columnWidth(PortTableModel::PortColumn), 133);
}

TEST(MainWindowClose, ClosesOnlyWhenTheOperatorConfirms)
{
    ToolWorkDir work;
    ScriptedPorts ports;
    DownloadMainWindow window(ports.sources(), 0);
    window.show();
    AnsweredBox refused;
    AnswerNextMessageBox(refused, QMessageBox::No);
    // Answering No keeps the window open and its scanner busy.
    EXPECT_FALSE(window.close());
    EXPECT_EQ(refused.title, "Close Confirmation?");
    EXPECT_EQ(refused.text, "Are you sure you want to exit?");
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.scanner()->isBusy()) << "still scanning";

    AnsweredBox confirmed;
    AnswerNextMessageBox(confirmed, QMessageBox::Yes);
    // Exit goes through the same confirmation. Yes hides the window and stops the scanner.
    window.findChild<QPushButton*>("pbExit")->click();
    EXPECT_TRUE(confirmed.shown);
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(window.scanner()->isBusy());
}

} // namespace
