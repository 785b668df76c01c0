#include "DeviceNameDelegate.h"

#include "DeviceNameTextField.h"
#include "device/BankTableModel.h"

#include <QKeyEvent>

DeviceNameDelegate::DeviceNameDelegate(BankTableModel* model, NotificationCenter* center, QObject* parent)
    : ColorTableRowView(parent)
    , m_model(model)
    , m_center(center)
{
}

QWidget* DeviceNameDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const
{
    auto* field = new DeviceNameTextField(m_center, parent);
    field->setFrame(false);
    if (m_model)
        m_model->setEditingRow(index.row());
    m_editor = field;
    return field;
}

void DeviceNameDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    auto* field = qobject_cast<DeviceNameTextField*>(editor);
    if (!field) {
        ColorTableRowView::setEditorData(editor, index);
        return;
    }
    // The view refreshes open editors when their cell changes; never under the user's typing.
    if (!field->isEditing())
        field->setText(index.data(Qt::EditRole).toString());
}

void DeviceNameDelegate::setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const { }

void DeviceNameDelegate::destroyEditor(QWidget* editor, const QModelIndex& index) const
{
    // The view closes the editor before the field sees its own focus-out: end the edit now,
    // while the model still knows which row it belongs to.
    if (auto* field = qobject_cast<DeviceNameTextField*>(editor))
        field->controlTextDidEndEditing();
    if (m_model && m_model->editingRow() == index.row())
        m_model->clearEditingRow();
    ColorTableRowView::destroyEditor(editor, index);
}

bool DeviceNameDelegate::eventFilter(QObject* object, QEvent* event)
{
    // The view's handling of Escape swallows the key before the field gets it.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
        if (auto* field = qobject_cast<DeviceNameTextField*>(object))
            field->abortEditing();
    return ColorTableRowView::eventFilter(object, event);
}
