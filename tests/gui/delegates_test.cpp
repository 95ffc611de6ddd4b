/*
 * Checks the two table delegates inside a real QTableView. The regexp delegate's line editor
 * starts from the cell text and accepts only keystrokes that can still lead to a match of its
 * pattern. It reports each edit and offers the pattern as its only completion, and a replaced
 * pattern applies to editors opened afterwards. The button delegate shows the cell text on a
 * persistent button, and a click on it reports that cell's index.
 */
#include "download/push_button_delegate.h"
#include "download/regexp_editor_delegate.h"

#include <gtest/gtest.h>

#include <QCompleter>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>

namespace {

// The members are declared model, delegate, view, so the view is destroyed first, before the
// delegate and the model it points to.
class RegexpEditorDelegateTest : public ::testing::Test {
protected:
    // The pattern is AB followed by exactly four letters or digits. The cell starts as "AB12",
    // which is a prefix of a match.
    RegexpEditorDelegateTest() : model(1, 1), delegate(QRegularExpression("AB[a-zA-Z0-9]{4}"))
    {
        view.setModel(&model);
        view.setItemDelegate(&delegate);
        model.setData(model.index(0, 0), "AB12");
    }

    // view.edit opens the delegate's editor as a child of the view. findChild returns null if no
    // editor opened, and each test asserts against that.
    QLineEdit* openEditor()
    {
        view.edit(model.index(0, 0));
        return view.findChild<QLineEdit*>();
    }

    QStandardItemModel model;
    RegexpEditorDelegate delegate;
    QTableView view;
};

TEST_F(RegexpEditorDelegateTest, TheEditorStartsWithTheCellTextAndWritesBackWhatWasTyped)
{
    QLineEdit* editor = openEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), "AB12");
    // Moves the cursor to the end without selecting, so the typed keys are appended rather than
    // replacing a selection.
    editor->end(false);
    QTest::keyClicks(editor, "x9");
    // Called directly, as the view would call it when the edit is committed.
    delegate.setModelData(editor, &model, model.index(0, 0));
    EXPECT_EQ(model.data(model.index(0, 0)).toString(), "AB12x9");
}

TEST_F(RegexpEditorDelegateTest, OnlyTextOnTheWayToThePatternCanBeTyped)
{
    QLineEdit* editor = openEditor();
    ASSERT_NE(editor, nullptr);
    editor->clear();
    // Keystrokes are checked one by one, and each refused key is dropped while the text stays as
    // it was.
    QTest::keyClicks(editor, "XAB-12");  // X breaks the prefix, '-' is no digit or letter
    EXPECT_EQ(editor->text(), "AB12");
    editor->clear();
    QTest::keyClicks(editor, "AB12345");  // one character too many
    EXPECT_EQ(editor->text(), "AB1234");
}

TEST_F(RegexpEditorDelegateTest, EveryEditIsReportedAndThePatternIsTheOneCompletion)
{
    // The spy is attached before the editor opens, so the count includes every edit.
    QSignalSpy edits(&delegate, &RegexpEditorDelegate::textChanged);
    QLineEdit* editor = openEditor();
    ASSERT_NE(editor, nullptr);
    editor->clear();
    QTest::keyClicks(editor, "AB");
    // One signal per typed character: first "A", then "AB".
    ASSERT_EQ(edits.count(), 2);
    EXPECT_EQ(edits.at(1).at(0).toString(), "AB");
    // The completer's model holds the pattern's own text as its first row.
    ASSERT_NE(editor->completer(), nullptr);
    EXPECT_EQ(editor->completer()->model()->data(editor->completer()->model()->index(0, 0)).toString(),
              "AB[a-zA-Z0-9]{4}");
}

TEST_F(RegexpEditorDelegateTest, AReplacedPatternGovernsTheNextEditor)
{
    // With only three digits allowed, "1a2345" keeps 1, 2 and 3; the letter is refused and 4 and 5
    // would exceed the length.
    delegate.setRegExp(QRegularExpression("[0-9]{3}"));
    QLineEdit* editor = openEditor();
    ASSERT_NE(editor, nullptr);
    editor->clear();
    QTest::keyClicks(editor, "1a2345");
    EXPECT_EQ(editor->text(), "123");
}

TEST(PushButtonDelegate, AClickOnTheCellButtonReportsItsCell)
{
    QStandardItemModel model(2, 2);
    model.setData(model.index(1, 1), "Go");
    PushButtonDelegate delegate;
    QTableView view;
    view.setModel(&model);
    view.setItemDelegate(&delegate);
    // A persistent editor places the button in the cell without any edit action by the user.
    view.openPersistentEditor(model.index(1, 1));
    auto* button = view.findChild<QPushButton*>();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), "Go");

    // The spy is attached after the editor exists, so it counts only the click.
    QSignalSpy clicks(&delegate, &PushButtonDelegate::indexClicked);
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_EQ(clicks.count(), 1);
    EXPECT_EQ(clicks.at(0).at(0).value<QModelIndex>(), model.index(1, 1));
}

} // namespace
