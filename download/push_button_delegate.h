#pragma once
// Shows a cell as a push button labelled with the cell's text. Opened as a
// persistent editor the button is live: a click reports the cell.

#include <QPersistentModelIndex>
#include <QStyledItemDelegate>

class PushButtonDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override {}
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

signals:
    void indexClicked(const QModelIndex& index);

public slots:
    // Connected to each button made by createEditor.
    void onButtonClicked();
};
