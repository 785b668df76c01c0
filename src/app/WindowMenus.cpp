/*
 * Fills the main window's menu bar with actions that other objects made, so an entry shares its
 * shortcut, enabled state and handler with the other places that show the same action. The
 * optional pointers choose what appears: a null one leaves out its entries together with their
 * separators. Menus are appended in call order, so a second call on the same window would add them
 * all again.
 */
#include "WindowMenus.h"

#include "HistoryFlows.h"
#include "LibraryFlows.h"
#include "PedalBusyControls.h"
#include "WindowActions.h"

#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

void WindowMenus::install(QMainWindow& window, WindowActions& actions, LibraryFlows* library, PedalBusyControls* busy,
    QAction* eject, HistoryFlows* history)
{
    QMenuBar* bar = window.menuBar();
    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    // The menu only refers to the action; its ownership does not change.
    file->addAction(actions.importAction());
    file->addAction(actions.exportAction());
    file->addSeparator();
    file->addAction(actions.quitAction());

    if (history) {
        QMenu* edit = bar->addMenu(QStringLiteral("&Edit"));
        edit->setObjectName(QStringLiteral("editMenu"));
        // Undo and Redo say why they are off (nothing to undo, the pedal busy, a bank changed
        // since) in their tooltips, whether or not work holds the pedal.
        edit->setToolTipsVisible(true);
        edit->addAction(history->undoAction());
        edit->addAction(history->redoAction());
        edit->addSeparator();
        edit->addAction(history->historyAction());
        edit->addSeparator();
        edit->addAction(history->preferencesAction());
    }

    QMenu* playback = bar->addMenu(QStringLiteral("Play&back"));
    playback->setObjectName(QStringLiteral("playbackMenu"));
    playback->addAction(actions.playPauseAction());
    playback->addAction(actions.stopAction());
    // Null when WindowActions was given no Repeat toggle.
    if (QAction* repeat = actions.repeatAction()) {
        playback->addSeparator();
        playback->addAction(repeat);
    }

    QMenu* pedal = bar->addMenu(QStringLiteral("&Pedal"));
    pedal->setObjectName(QStringLiteral("pedalMenu"));
    pedal->addAction(actions.renameAction());
    pedal->addAction(actions.refreshAction());
    pedal->addSeparator();
    pedal->addAction(actions.upgradeAction());
    if (library) {
        pedal->addSeparator();
        pedal->addAction(library->backupAction());
        pedal->addAction(library->restoreAction());
    }
    // The same action as in Edit. It has no separator of its own, so without the library it
    // directly follows Upgrade.
    if (history)
        pedal->addAction(history->historyAction());
    if (eject) {
        pedal->addSeparator();
        pedal->addAction(eject);
    }

    // The actions WindowActions puts behind the pedal gate (Import, Export, Rename, Refresh,
    // Upgrade) are all in these two menus, so Playback is not handed over.
    if (busy) {
        busy->addMenu(*file);
        busy->addMenu(*pedal);
    }

    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    help->addAction(actions.aboutAction());
}
