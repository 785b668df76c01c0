#include "WindowActions.h"

#include "AboutBox.h"
#include "PedalBusyControls.h"
#include "PedalWork.h"
#include "device/BankTableModel.h"
#include "firmware/UsbHID.h"
#include "ui/BankTableView.h"
#include "ui/NewBGColorButton.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>

WindowActions::WindowActions(Parts parts)
    : QObject(&parts.controls.view)
    , m_parts(std::move(parts))
{
    QWidget& view = m_controls.view;
    m_import = make(
        QStringLiteral("&Import into Selected Bank…"), QKeySequence(Qt::CTRL | Qt::Key_I), QStringLiteral("import"));
    m_export
        = make(QStringLiteral("&Export Selected Bank…"), QKeySequence(Qt::CTRL | Qt::Key_E), QStringLiteral("export"));
    m_rename = make(QStringLiteral("&Rename Track"), QKeySequence(Qt::Key_F2), QStringLiteral("rename"));
    // F2 in the table is the table's own edit key; the action stands for it elsewhere.
    m_rename->setShortcutContext(Qt::WindowShortcut);
    m_playPause = make(QStringLiteral("&Play / Pause"), QKeySequence(Qt::Key_Space), QStringLiteral("playPause"));
    m_stop = make(QStringLiteral("&Stop"), QKeySequence(Qt::CTRL | Qt::Key_Period), QStringLiteral("stop"));
    m_refresh = make(QStringLiteral("Re&fresh Banks"), QKeySequence(Qt::Key_F5), QStringLiteral("refresh"));
    m_upgrade = make(QStringLiteral("&Upgrade Firmware…"), QKeySequence(), QStringLiteral("upgrade"));
    m_quit = make(QStringLiteral("&Quit"), QKeySequence(Qt::CTRL | Qt::Key_Q), QStringLiteral("quit"));
    m_about = make(QStringLiteral("&About Brumo"), QKeySequence(), QStringLiteral("about"));
    if (QAbstractButton* repeat = m_parts.repeat) {
        m_repeat = make(QStringLiteral("&Repeat"), QKeySequence(Qt::CTRL | Qt::Key_R), QStringLiteral("repeat"));
        m_repeat->setCheckable(true);
        m_repeat->setChecked(repeat->isChecked());
        // Each follows the other; setting the state it already has sends nothing, so no loop.
        connect(m_repeat, &QAction::toggled, repeat, &QAbstractButton::setChecked);
        connect(repeat, &QAbstractButton::toggled, m_repeat, &QAction::setChecked);
    }
    m_quit->setMenuRole(QAction::QuitRole);
    m_about->setMenuRole(QAction::AboutRole);

    // Each action presses the control the user would press, so it takes the same path.
    connect(m_import, &QAction::triggered, &view, [this] { m_controls.importButton.click(); });
    connect(m_export, &QAction::triggered, &view, [this] { m_controls.exportButton.click(); });
    connect(m_upgrade, &QAction::triggered, &view, [this] { m_controls.upgradeButton.click(); });
    connect(m_playPause, &QAction::triggered, &view, [this] { m_controls.pause.click(); });
    connect(m_stop, &QAction::triggered, &view, [this] { m_controls.stop.click(); });
    connect(m_rename, &QAction::triggered, &view, [this] {
        // The row under the keyboard, as the table's own edit key would; else the selected one.
        const QModelIndex current = m_controls.table.currentIndex();
        if (current.isValid())
            renameRow(current.row());
        else if (const std::optional<int> row = m_parts.banks.selectedRow())
            renameRow(*row);
    });
    connect(m_refresh, &QAction::triggered, &view, [this] { m_parts.banks.getModleNotification(); });
    connect(m_quit, &QAction::triggered, &view, [this] {
        if (QWidget* window = m_controls.view.window(); window && window != &m_controls.view)
            window->close();
        else
            QApplication::quit();
    });
    connect(m_about, &QAction::triggered, &view,
        [this] { AboutBox::show(&m_controls.view, &m_parts.dialogs, m_parts.backendLibraries); });

    // Off, saying why, while work holds the pedal; Export also off for a bank without a loop.
    // A refresh is a scan: it would read banks that are half written.
    for (QAction* action : { m_upgrade, m_import, m_rename, m_refresh })
        m_parts.busy.addAction(*action);
    m_parts.busy.addAction(*m_export, [this] { return m_controls.exportButton.isEnabled(); });
    followButtons();
}

void WindowActions::followButtons()
{
    // Export follows the button's state, which changes with the selection.
    m_parts.busy.apply();
    m_playPause->setEnabled(m_controls.pause.isEnabled());
}

QAction* WindowActions::make(const QString& text, const QKeySequence& key, const QString& name)
{
    auto* action = new QAction(text, &m_controls.view);
    action->setObjectName(name);
    if (!key.isEmpty()) {
        action->setShortcut(key);
        action->setShortcutContext(Qt::WindowShortcut);
    }
    m_controls.view.addAction(action);
    return action;
}

void WindowActions::playRow(int row)
{
    BankTableView* table = &m_controls.table;
    if (m_parts.hid.isUpdateRunning() || row < 0 || row >= table->model()->rowCount())
        return;
    emit table->doubleClick(row);
}

void WindowActions::renameRow(int row)
{
    BankTableView* table = &m_controls.table;
    if (m_parts.work.isHeld() || row < 0 || row >= table->model()->rowCount())
        return;
    table->setFocus(Qt::ShortcutFocusReason);
    table->edit(table->model()->index(row, BankTableModel::NameColumn));
}
