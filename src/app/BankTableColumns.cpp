/*
 * Sets the resize modes, widths, title alignment and edit triggers of a bank table in one call;
 * the header addresses sections by index, so the table needs its model, and with it the columns,
 * beforehand.
 */
#include "BankTableColumns.h"

#include "device/BankTableModel.h"

#include <QHeaderView>
#include <QTableView>

void BankTableColumns::apply(QTableView& table)
{
    QHeaderView* header = table.horizontalHeader();
    header->setSectionResizeMode(BankTableModel::NameColumn, QHeaderView::Stretch);
    header->setSectionResizeMode(BankTableModel::DurationColumn, QHeaderView::Fixed);
    header->setSectionResizeMode(BankTableModel::CodeColumn, QHeaderView::Fixed);
    header->resizeSection(BankTableModel::DurationColumn, 130);
    header->resizeSection(BankTableModel::CodeColumn, 130);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    table.setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
}
