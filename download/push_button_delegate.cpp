/*
 * Draws each cell as a raised push button showing the cell's display text, and turns a persistent
 * editor into a working button whose click reports the cell. createEditor tags each button with a
 * persistent index of its cell and connects it to onButtonClicked. That slot reads the tag back
 * from the sender and emits indexClicked. setModelData is empty, so a click never writes to the
 * model.
 */
#include "download/push_button_delegate.h"

#include <QApplication>
#include <QPainter>
#include <QPushButton>

namespace {
// Dynamic property name that createEditor writes and onButtonClicked reads back; both sides must
// use the same name.
const char* const CellProperty = "cellIndex";
}

void PushButtonDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const
{
    QStyleOptionButton button;
    button.rect = option.rect;
    button.text = index.data(Qt::DisplayRole).toString();
    // Only the enabled flag is taken from the view's state, so a selected or hovered cell still
    // paints as a plain raised button.
    button.state = QStyle::State_Raised;
    if (option.state & QStyle::State_Enabled)
        button.state |= QStyle::State_Enabled;
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_PushButton, &button, painter, widget);
}

QWidget* PushButtonDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                          const QModelIndex& index) const
{
    auto* button = new QPushButton(parent);
    // A persistent index follows its cell when rows above it are inserted or removed, so a later
    // click still names the right row.
    button->setProperty(CellProperty, QVariant::fromValue(QPersistentModelIndex(index)));
    connect(button, &QPushButton::clicked, this, &PushButtonDelegate::onButtonClicked);
    return button;
}

void PushButtonDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    static_cast<QPushButton*>(editor)->setText(index.data(Qt::DisplayRole).toString());
}

void PushButtonDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                              const QModelIndex&) const
{
    editor->setGeometry(option.rect);
}

void PushButtonDelegate::onButtonClicked()
{
    // sender() is null when the slot is called directly instead of through a button's signal; the
    // index then stays invalid and nothing is emitted.
    const auto cell = sender() ? sender()->property(CellProperty).value<QPersistentModelIndex>()
                               : QPersistentModelIndex();
    if (cell.isValid())
        emit indexClicked(cell);
}
