/*
 * Drives DownloadTableView over a three-row port table, with the serial-number delegates wired as
 * the main window wires them. The tests check when typing a number starts a row and where the
 * cursor goes next. PortTableFixture supplies table(), row(), cell(), settings, inputs and
 * waitFor. setUpTable builds the delegates from the settings' patterns, so a test changes its
 * settings before calling it. A typed number starts its row only once startAll has run; the cursor
 * then moves to the last row that still lacks a number.
 */
#include <gtest/gtest.h>

#include <QLineEdit>

#include "download/download_table_view.h"
#include "download/regexp_editor_delegate.h"
#include "tests/gui/port_table_fixture.h"

namespace {

// The serial-number entry as the main window wires it: a delegate with the
// settings' pattern on each serial-number column, both reporting to the view.
class DownloadTableViewTest : public PortTableFixture {
protected:
    // An MBSN is complete at 6 characters and a PSN at 4.
    DownloadTableViewTest()
    {
        settings.writeMBSN = true;
        settings.maxMBSNlen = 6;
        settings.maxPSNLen = 4;
        settings.startDelay = 60000; // a started row waits: whether it was started is what counts
    }
    // When the fixture has a model, every row's run is stopped before the view and the delegates
    // are destroyed.
    ~DownloadTableViewTest() override
    {
        if (model)
            model->stopAll();
    }

    // Three ports, the batch started as with serial numbers to type (auto start).
    void setUpTable(bool pressStart = true)
    {
        // Each delegate takes its pattern from the settings at this moment, so later settings
        // changes do not reach it.
        mbsnDelegate = std::make_unique<RegexpEditorDelegate>(settings.mbsnRegExp());
        psnDelegate = std::make_unique<RegexpEditorDelegate>(settings.psnRegExp());
        view.setModel(&table());
        view.setItemDelegateForColumn(PortTableModel::MbsnColumn, mbsnDelegate.get());
        view.setItemDelegateForColumn(PortTableModel::PsnColumn, psnDelegate.get());
        // Both delegates report every edit to the view's onSNChanged. That slot decides whether
        // the number is complete, and the tests below show it starting the row and moving the
        // cursor.
        QObject::connect(mbsnDelegate.get(), &RegexpEditorDelegate::textChanged, &view,
                         &DownloadTableView::onSNChanged);
        QObject::connect(psnDelegate.get(), &RegexpEditorDelegate::textChanged, &view,
                         &DownloadTableView::onSNChanged);
        // Creates one row per scanned name, in this order.
        table().portScanned({"USB-9-1", "USB-9-2", "USB-9-3"});
        // With pressStart, the batch is started as auto start, so a row whose numbers become
        // complete starts. Without it, the rows only take the numbers.
        if (pressStart)
            table().startAll(&inputs, true);
    }

    // Makes the cell current and types into its editor, as a scanner does.
    void type(int r, int column, const QString& text)
    {
        const QModelIndex cell = table().index(r, column);
        // The cell becomes current before its editor opens, so the tests' cursor checks start from
        // this cell.
        view.setCurrentIndex(cell);
        view.edit(cell);
        // The editor may be the cell's index widget or only a child of the viewport; the second
        // lookup covers the latter case.
        auto* editor = view.indexWidget(cell) ? qobject_cast<QLineEdit*>(view.indexWidget(cell)) : nullptr;
        if (!editor)
            editor = view.viewport()->findChild<QLineEdit*>();
        ASSERT_NE(editor, nullptr);
        // Each key passes the editor's validator and is reported through textChanged, so a number
        // becomes complete on its last key.
        QTest::keyClicks(editor, text);
    }
    QModelIndex current() const { return view.currentIndex(); }
    QModelIndex at(int r, int column) { return table().index(r, column); }

    std::unique_ptr<RegexpEditorDelegate> mbsnDelegate;
    std::unique_ptr<RegexpEditorDelegate> psnDelegate;
    DownloadTableView view;
};

// Row 0 is complete after six characters and starts at once. The cursor then jumps to row 2, the
// last row still lacking an MBSN, not to row 1.
TEST_F(DownloadTableViewTest, ACompleteMbsnStartsItsRowAtOnceAndMovesToTheLastIncompleteRow)
{
    ASSERT_NO_FATAL_FAILURE(setUpTable());
    type(0, PortTableModel::MbsnColumn, "A1B2C3");
    EXPECT_TRUE(row(0).isStartPending());
    EXPECT_EQ(row(0).mbsn(), "A1B2C3");
    EXPECT_EQ(current(), at(2, PortTableModel::MbsnColumn));
    EXPECT_FALSE(row(1).isStartPending());
}

TEST_F(DownloadTableViewTest, AnIncompleteMbsnStartsNothing)
{
    ASSERT_NO_FATAL_FAILURE(setUpTable());
    // Five of the six characters leave the row unstarted, and the cursor stays on its cell.
    type(1, PortTableModel::MbsnColumn, "A1B2C");
    EXPECT_FALSE(row(1).isStartPending());
    EXPECT_EQ(current(), at(1, PortTableModel::MbsnColumn));
}

TEST_F(DownloadTableViewTest, WithSNDelayTheRowStartsOnlyAfterThePause)
{
    // SNDelay of 200 holds the start back: pendingRow names the waiting row until the pause ends.
    // The row then starts within the 2000 wait.
    settings.SNDelay = 200;
    ASSERT_NO_FATAL_FAILURE(setUpTable());
    type(0, PortTableModel::MbsnColumn, "A1B2C3");
    EXPECT_EQ(view.pendingRow(), 0);
    EXPECT_FALSE(row(0).isStartPending());
    ASSERT_TRUE(waitFor([&] { return row(0).isStartPending(); }, 2000));
    EXPECT_EQ(current(), at(2, PortTableModel::MbsnColumn));
}

// After rows 0 and 1 are complete, row 2 is the only incomplete row. Once it starts too, no
// incomplete row is left, and the cursor rests on row 2's TimeColumn.
TEST_F(DownloadTableViewTest, WhenTheLastRowStartsTheCursorRestsOnItsLastColumn)
{
    ASSERT_NO_FATAL_FAILURE(setUpTable());
    type(0, PortTableModel::MbsnColumn, "AAAAA1");
    type(1, PortTableModel::MbsnColumn, "AAAAA2");
    EXPECT_EQ(current(), at(2, PortTableModel::MbsnColumn));
    type(2, PortTableModel::MbsnColumn, "AAAAA3");
    EXPECT_TRUE(row(2).isStartPending());
    EXPECT_EQ(current(), at(2, PortTableModel::TimeColumn));
}

// With writePSN, a complete MBSN moves the cursor to the same row's PSN and starts nothing. The
// complete PSN then starts the row.
TEST_F(DownloadTableViewTest, WithBothNumbersACompleteMbsnLeadsToThePsnAndThePsnStartsTheRow)
{
    settings.writePSN = true;
    ASSERT_NO_FATAL_FAILURE(setUpTable());
    type(1, PortTableModel::MbsnColumn, "A1B2C3");
    EXPECT_EQ(current(), at(1, PortTableModel::PsnColumn));
    EXPECT_FALSE(row(1).isStartPending());
    type(1, PortTableModel::PsnColumn, "P123");
    EXPECT_TRUE(row(1).isStartPending());
    EXPECT_EQ(row(1).psn(), "P123");
    // Rows 0 and 2 still need both numbers: the last of those cells is current.
    EXPECT_EQ(current(), at(2, PortTableModel::PsnColumn));
}

// MBSNMatch "A-" lets the editor accept "A-1234", but the row refuses it. The MBSN stays empty,
// the status column names the letters-and-digits rule, and nothing starts.
TEST_F(DownloadTableViewTest, AHyphenThatThePrefixLetThroughIsRefusedWithTheRuleInStatus)
{
    settings.MBSNMatch = "A-";
    ASSERT_NO_FATAL_FAILURE(setUpTable());
    type(0, PortTableModel::MbsnColumn, "A-1234");
    EXPECT_EQ(row(0).mbsn(), "") << row(0).statusText().toStdString();
    EXPECT_EQ(cell(0, PortTableModel::StatusColumn), "It's dismatch with the rule \"a-zA-Z0-9\"!");
    EXPECT_FALSE(row(0).isStartPending());
}

TEST_F(DownloadTableViewTest, WithoutAPrefixTheEditorRefusesTheHyphenItself)
{
    ASSERT_NO_FATAL_FAILURE(setUpTable());
    type(0, PortTableModel::MbsnColumn, "A-1234");
    // The second call adds "5" to the text already there, which completes the six characters
    // "A12345".
    EXPECT_FALSE(row(0).isStartPending()); // "A1234" is one character short
    type(0, PortTableModel::MbsnColumn, "5");
    EXPECT_TRUE(row(0).isStartPending());
    EXPECT_EQ(row(0).mbsn(), "A12345");
}

TEST_F(DownloadTableViewTest, BeforeStartACompleteRowIsNotStartedAndTheCursorStaysOnIt)
{
    // Without startAll, a complete number is only stored: nothing starts and the cursor does not
    // move.
    ASSERT_NO_FATAL_FAILURE(setUpTable(false));
    type(1, PortTableModel::MbsnColumn, "A1B2C3");
    EXPECT_FALSE(row(1).isStartPending());
    EXPECT_EQ(current(), at(1, PortTableModel::MbsnColumn));
}

TEST_F(DownloadTableViewTest, AValidationFailureOfTheModelSelectsTheOffendingCell)
{
    ASSERT_NO_FATAL_FAILURE(setUpTable(false));
    // The cursor is placed on a different column first, so the move to the MBSN cell can be seen.
    view.setCurrentIndex(at(0, PortTableModel::PortColumn));
    // startAll without auto start checks every row. All three lack an MBSN, and row 2, failing
    // last, keeps both the selection and the message.
    table().startAll(&inputs, false);
    // Every row lacks its MBSN; each failure selects its cell, the last one stays.
    EXPECT_EQ(current(), at(2, PortTableModel::MbsnColumn));
    EXPECT_EQ(cell(2, PortTableModel::StatusColumn), "MBSN is invalid,please fill or improve it!");
}

} // namespace
