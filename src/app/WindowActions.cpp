#include "WindowActions.h"

#include "AboutBox.h"
#include "BrumoDeviceView.h"
#include "PedalWork.h"
#include "device/BankTableModel.h"
#include "ui/BankTableView.h"
#include "ui/NewBGColorButton.h"

#include <QAction>
#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>

WindowActions::WindowActions(BrumoDeviceView& view)
    : QObject(&view)
    , m_view(view)
{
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
    m_quit->setMenuRole(QAction::QuitRole);
    m_about->setMenuRole(QAction::AboutRole);

    // Each action presses the control the user would press, so it takes the same path.
    connect(m_import, &QAction::triggered, &view, [this] { m_view.importButton()->click(); });
    connect(m_export, &QAction::triggered, &view, [this] { m_view.exportButton()->click(); });
    connect(m_upgrade, &QAction::triggered, &view, [this] { m_view.UpgradeButton()->click(); });
    connect(m_playPause, &QAction::triggered, &view, [this] { m_view.pauseButton()->click(); });
    connect(m_stop, &QAction::triggered, &view, [this] { m_view.stopButton()->click(); });
    connect(m_rename, &QAction::triggered, &view, [this] {
        // The row under the keyboard, as the table's own edit key would; else the selected one.
        const QModelIndex current = m_view.tableView()->currentIndex();
        if (current.isValid())
            renameRow(current.row());
        else if (const std::optional<int> row = m_view.bankModel() ? m_view.bankModel()->selectedRow() : std::nullopt)
            renameRow(*row);
    });
    connect(m_refresh, &QAction::triggered, &view, [this] {
        if (m_view.bankModel())
            m_view.getModleNotification();
    });
    connect(m_quit, &QAction::triggered, &view, [this] {
        if (QWidget* window = m_view.window(); window && window != &m_view)
            window->close();
        else
            QApplication::quit();
    });
    connect(m_about, &QAction::triggered, &view,
        [this] { AboutBox::show(&m_view, m_view.services().dialogs, m_view.services().backendLibraries); });

    // The actions follow their buttons and the pedal gate: off, saying why, while work holds
    // the pedal, and Play / Export off for a bank without a loop. The view's commandsChanged
    // comes after every change of the gate.
    connect(&view, &BrumoDeviceView::commandsChanged, this, &WindowActions::followButtons);
    followButtons();
}

void WindowActions::followButtons()
{
    const PedalWork& work = *m_view.pedalWork();
    // A refresh is a scan: it would read banks that are half written.
    for (QAction* action : { m_upgrade, m_import, m_rename, m_refresh }) {
        action->setEnabled(!work.isHeld());
        action->setToolTip(work.reason());
    }
    m_export->setEnabled(m_view.exportButton()->isEnabled());
    m_export->setToolTip(work.reason());
    m_playPause->setEnabled(m_view.pauseButton()->isEnabled());
}

QAction* WindowActions::make(const QString& text, const QKeySequence& key, const QString& name)
{
    auto* action = new QAction(text, &m_view);
    action->setObjectName(name);
    if (!key.isEmpty()) {
        action->setShortcut(key);
        action->setShortcutContext(Qt::WindowShortcut);
    }
    m_view.addAction(action);
    return action;
}

void WindowActions::playRow(int row)
{
    BankTableView* table = m_view.tableView();
    if (m_view.isUpdatingFirmware() || row < 0 || row >= table->model()->rowCount())
        return;
    emit table->doubleClick(row);
}

void WindowActions::renameRow(int row)
{
    BankTableView* table = m_view.tableView();
    if (m_view.pedalWork()->isHeld() || row < 0 || row >= table->model()->rowCount())
        return;
    table->setFocus(Qt::ShortcutFocusReason);
    table->edit(table->model()->index(row, BankTableModel::NameColumn));
}
