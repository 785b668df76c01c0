#pragma once

#include <QColor>
#include <QStyledItemDelegate>

class CaretLineEdit;

// A table cell whose in-place editor keeps the cell's own background and a yellow caret
// (hex E6E02C), instead of the platform's white editor.
class EmailTextFieldCell : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    static QColor caretColor() { return QColor(230, 224, 44); }

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Prepares an editor for `index`: the cell's background (its BackgroundRole, else the
    // view's base colour) drawn behind the text, and the caret colour.
    void setUpFieldEditorAttributes(
        CaretLineEdit* editor, const QStyleOptionViewItem& option, const QModelIndex& index) const;
};
