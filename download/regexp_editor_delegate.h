#pragma once
// Cell editor for typed or scanned serial numbers: a line edit that accepts
// only text on the way to matching one pattern, and reports every edit so that
// the table can react as soon as a number is complete.

#include <QRegularExpression>
#include <QStyledItemDelegate>

class RegexpEditorDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit RegexpEditorDelegate(const QRegularExpression& pattern, QObject* parent = nullptr);

    // Editors opened later use the new pattern.
    void setRegExp(const QRegularExpression& pattern) { pattern_ = pattern; }
    const QRegularExpression& regExp() const { return pattern_; }

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

signals:
    void textChanged(const QString& text);

private:
    QRegularExpression pattern_;
};
