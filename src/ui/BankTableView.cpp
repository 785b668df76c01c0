#include "BankTableView.h"

#include "ColorTableRowView.h"
#include "DeviceNameDelegate.h"
#include "device/BankTableModel.h"

#include <QHeaderView>
#include <QMouseEvent>

BankTableView::BankTableView(QWidget* parent)
    : QTableView(parent)
    , m_rowView(new ColorTableRowView(this))
{
    setItemDelegate(m_rowView);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // A double-click plays the bank; a click on the selected row's name, or the edit key,
    // renames it.
    setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
    setShowGrid(false);
    verticalHeader()->hide();
}

void BankTableView::setBankModel(BankTableModel* model, NotificationCenter* center)
{
    if (m_bankModel)
        disconnect(this, &BankTableView::selectionProposed, m_bankModel, nullptr);
    if (m_nameDelegate) {
        setItemDelegateForColumn(BankTableModel::NameColumn, nullptr);
        m_nameDelegate->deleteLater();
        m_nameDelegate = nullptr;
    }
    m_bankModel = model;
    setModel(model);
    if (!model)
        return;
    m_nameDelegate = new DeviceNameDelegate(model, center ? center : model->notificationCenter(), this);
    setItemDelegateForColumn(BankTableModel::NameColumn, m_nameDelegate);
    connect(this, &BankTableView::selectionProposed, model, &BankTableModel::proposeSelection);
}

void BankTableView::setSelectionHighlightStyle(SelectionHighlightStyle style)
{
    if (m_highlightStyle == style)
        return;
    m_highlightStyle = style;
    viewport()->update();
}

bool BankTableView::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event)
{
    if (trigger == QAbstractItemView::EditKeyPressed && index.isValid() && index.column() != BankTableModel::NameColumn)
        return QTableView::edit(index.siblingAtColumn(BankTableModel::NameColumn), trigger, event);
    return QTableView::edit(index, trigger, event);
}

void BankTableView::mousePressEvent(QMouseEvent* event)
{
    m_clickedRow = indexAt(event->position().toPoint()).row();
    m_inPress = true;
    emit selectionProposed(m_clickedRow);
    QTableView::mousePressEvent(event);
    m_inPress = false;
    m_clickedRow = -1;
}

void BankTableView::mouseDoubleClickEvent(QMouseEvent* event)
{
    emit doubleClick(indexAt(event->position().toPoint()).row());
    QTableView::mouseDoubleClickEvent(event);
}

void BankTableView::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected)
{
    QTableView::selectionChanged(selected, deselected);
    if (!m_inPress && !selected.isEmpty())
        emit selectionProposed(-1);
}
