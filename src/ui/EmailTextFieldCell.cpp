/*
 * Builds the cell's in-place editor and colours it before handing it to the view, so it never
 * appears in the platform's own colours.
 */
#include "EmailTextFieldCell.h"

#include "CaretLineEdit.h"

QWidget* EmailTextFieldCell::createEditor(
    QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    auto* editor = new CaretLineEdit(parent);
    editor->setFrame(false);
    setUpFieldEditorAttributes(editor, option, index);
    return editor;
}

void EmailTextFieldCell::setUpFieldEditorAttributes(
    CaretLineEdit* editor, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QColor background = option.palette.color(QPalette::Base);
    const QVariant own = index.data(Qt::BackgroundRole);
    // Without a usable brush in the model, the view's base colour from above stays.
    if (own.canConvert<QBrush>() && own.value<QBrush>().style() != Qt::NoBrush)
        background = own.value<QBrush>().color();
    QPalette pal = editor->palette();
    // Both roles get the colour because the line edit's panel paints with Base while the auto-fill
    // uses the widget's background role.
    pal.setColor(QPalette::Base, background);
    pal.setColor(QPalette::Window, background);
    editor->setPalette(pal);
    editor->setAutoFillBackground(true);
    editor->setCaretColor(caretColor());
}
