#include "PedalBusyControls.h"

#include "PedalWork.h"
#include "ui/BankTableView.h"

#include <QAction>
#include <QMenu>
#include <algorithm>

PedalBusyControls::PedalBusyControls(const PedalWork& work, QObject* parent)
    : QObject(parent)
    , m_work(work)
{
    connect(&work, &PedalWork::changed, this, &PedalBusyControls::apply);
}

void PedalBusyControls::addControl(QWidget& control, Condition also)
{
    m_controls.append({ &control, std::move(also) });
    apply();
}

void PedalBusyControls::addAction(QAction& action, Condition also)
{
    m_actions.append({ &action, std::move(also) });
    apply();
}

void PedalBusyControls::addMenu(QMenu& menu)
{
    m_menus.append(&menu);
    apply();
}

void PedalBusyControls::setTable(BankTableView& table)
{
    m_table = &table;
    apply();
}

void PedalBusyControls::apply()
{
    const bool free = !m_work.isHeld();
    const QString why = m_work.reason();
    const auto gone = [](const auto& entry) { return entry.object.isNull(); };
    m_controls.removeIf(gone);
    m_actions.removeIf(gone);
    m_menus.removeIf([](const QPointer<QMenu>& menu) { return menu.isNull(); });

    for (const Entry<QWidget>& entry : m_controls) {
        entry.object->setEnabled(free && (!entry.also || entry.also()));
        entry.object->setToolTip(why);
    }
    for (const Entry<QAction>& entry : m_actions) {
        entry.object->setEnabled(free && (!entry.also || entry.also()));
        // An action without a tooltip shows its text as one: only the reason is worth showing.
        entry.object->setToolTip(why);
    }
    for (const QPointer<QMenu>& menu : m_menus)
        menu->setToolTipsVisible(!free);
    if (BankTableView* table = m_table.data()) {
        // A rename writes the bank's record. Drags and drops ask the gate themselves
        // (BankDragDrop): a drop that comes anyway is refused there.
        table->setEditTriggers(free ? QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed
                                    : QAbstractItemView::NoEditTriggers);
    }
    if (m_status)
        m_status(why);
}
