#include "download/download_main_window.h"
#include "message_box_answer.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QFontDatabase>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QToolBar>

namespace {

struct ModeCase {
    const char* name;
    int mode;
    const char* word;
};

class MainWindowTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(MainWindowTest, ShowsTheTitleTheFormAndTheToolBar)
{
    DownloadMainWindow window(nullptr, GetParam().mode);
    EXPECT_EQ(window.windowTitle(), "Velmora GSM&GPS Download Tool  v02.01.01");
    EXPECT_EQ(window.size(), QSize(800, 480));
    EXPECT_FALSE(window.windowIcon().isNull());
    EXPECT_FALSE(window.styleSheet().contains("MS Shell Dlg 2") && !QFontDatabase::hasFamily("MS Shell Dlg 2"));
    EXPECT_TRUE(window.styleSheet().startsWith("* { font: 11pt \""));

    for (const char* name : {"leLodFname", "leImageFname", "leCfpFname"})
        EXPECT_NE(window.findChild<QLineEdit*>(name), nullptr) << name;
    const std::pair<const char*, const char*> buttons[] = {
        {"pbStart", "Start"}, {"pbStop", "Stop"}, {"pbExit", "Exit"}, {"pbLodBrowse", nullptr},
        {"pbImageClear", nullptr}, {"pbImageBrowse", nullptr}, {"pbCfpClear", nullptr}, {"pbCfgBrowse", nullptr}};
    for (const auto& [name, text] : buttons) {
        auto* button = window.findChild<QPushButton*>(name);
        ASSERT_NE(button, nullptr) << name;
        if (text) {
            EXPECT_EQ(button->text(), text);
        }
    }
    ASSERT_NE(window.findChild<QCheckBox*>("cbALL"), nullptr);
    EXPECT_EQ(window.findChild<QCheckBox*>("cbALL")->text(), "ALL-COM");
    EXPECT_EQ(window.findChild<QCheckBox*>("cbFwh")->text(), "8955");
    EXPECT_EQ(window.findChild<QCheckBox*>("cbGps")->text(), "GPS");
    EXPECT_EQ(window.findChild<QLineEdit*>("leImageFname")->toolTip(), "This is image file.");
    EXPECT_NE(window.findChild<QTableView*>("tblPorts"), nullptr);

    auto* bar = window.findChild<QToolBar*>("Normal");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->height(), 30);
    QStringList actions;
    for (QAction* action : bar->actions()) {
        if (!action->isSeparator()) {
            actions << action->text();
            EXPECT_FALSE(action->icon().isNull()) << action->text().toStdString();
        }
    }
    EXPECT_EQ(actions, QStringList({"About", "Help"}));
}

TEST_P(MainWindowTest, AboutAndHelpNameTheBuild)
{
    DownloadMainWindow window(nullptr, GetParam().mode);
    const QString title = QString("About Velmora %1 tool").arg(GetParam().word);
    AnsweredBox about;
    AnswerNextMessageBox(about, QMessageBox::Ok);
    window.onAbout();
    EXPECT_EQ(about.title, title);
    EXPECT_TRUE(about.text.contains("v02.01.01"));

    AnsweredBox help;
    AnswerNextMessageBox(help, QMessageBox::Ok);
    window.onHelpTopic();
    EXPECT_EQ(help.title, title);
    EXPECT_TRUE(help.text.startsWith("use bat to set config first time\n"));
}

INSTANTIATE_TEST_SUITE_P(Builds, MainWindowTest,
                         ::testing::Values(ModeCase{"Download", 0, "download"}, ModeCase{"Upgrade", 1, "upgrade"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MainWindowClose, ClosesOnlyWhenTheOperatorConfirms)
{
    DownloadMainWindow window(nullptr, 0);
    window.show();
    AnsweredBox refused;
    AnswerNextMessageBox(refused, QMessageBox::No);
    EXPECT_FALSE(window.close());
    EXPECT_EQ(refused.title, "Close Confirmation?");
    EXPECT_EQ(refused.text, "Are you sure you want to exit?");
    EXPECT_TRUE(window.isVisible());

    AnsweredBox confirmed;
    AnswerNextMessageBox(confirmed, QMessageBox::Yes);
    window.findChild<QPushButton*>("pbExit")->click();
    EXPECT_TRUE(confirmed.shown);
    EXPECT_FALSE(window.isVisible());
}

} // namespace
