#pragma once

#include "ColorTableRowView.h"

#include <QPointer>

class BankTableModel;
class DeviceNameTextField;
class NotificationCenter;

// The Name column's delegate: paints like every other cell of the bank table and edits with a
// DeviceNameTextField. It tells the bank list which row is being edited, so the name that the
// field announces at the end lands in that row's bank.
class DeviceNameDelegate : public ColorTableRowView {
    Q_OBJECT
public:
    DeviceNameDelegate(BankTableModel* model, NotificationCenter* center, QObject* parent = nullptr);

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    // The name reaches the record through the field's notification, not through the model.
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void destroyEditor(QWidget* editor, const QModelIndex& index) const override;

    // The name field open in the table, if any.
    DeviceNameTextField* currentEditor() const { return m_editor; }

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    QPointer<BankTableModel> m_model;
    NotificationCenter* m_center;
    mutable QPointer<DeviceNameTextField> m_editor;
};
