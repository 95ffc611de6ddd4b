/*
 * Supplies line-edit editors that accept only text the delegate's pattern can still match.
 * Edit-role text passes into and out of the cell unchanged, and each user edit is forwarded as
 * textChanged. The pattern is copied into the validator when the editor is created, so setRegExp
 * affects only editors made afterwards.
 */
#include "download/regexp_editor_delegate.h"

#include <QCompleter>
#include <QLineEdit>
#include <QRegularExpressionValidator>

RegexpEditorDelegate::RegexpEditorDelegate(const QRegularExpression& pattern, QObject* parent)
    : QStyledItemDelegate(parent), pattern_(pattern)
{
}

QWidget* RegexpEditorDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                            const QModelIndex&) const
{
    auto* editor = new QLineEdit(parent);
    // The validator is parented to the editor and dies with it. Partial input counts as
    // intermediate, so a number can be typed or scanned one character at a time.
    editor->setValidator(new QRegularExpressionValidator(pattern_, editor));
    // The pattern itself is offered as the one completion: with a fixed
    // prefix it shows the operator what the number must look like.
    editor->setCompleter(new QCompleter(QStringList{pattern_.pattern()}, editor));
    // textEdited fires for typing or scanning, not for the setText call in setEditorData, so
    // loading a cell is not reported as new input.
    connect(editor, &QLineEdit::textEdited, this, &RegexpEditorDelegate::textChanged);
    return editor;
}

void RegexpEditorDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    static_cast<QLineEdit*>(editor)->setText(index.data(Qt::EditRole).toString());
}

void RegexpEditorDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                        const QModelIndex& index) const
{
    model->setData(index, static_cast<QLineEdit*>(editor)->text(), Qt::EditRole);
}

void RegexpEditorDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                                const QModelIndex&) const
{
    editor->setGeometry(option.rect);
}
