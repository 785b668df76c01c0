#pragma once

#include "DeviceViewControls.h"

#include <QObject>
#include <QStringList>

class BankTableModel;
class QAbstractButton;
class Dialogs;
class PedalBusyControls;
class PedalWork;
class QAction;
class UsbHID;

// The window's commands, each with its shortcut, on the device view so they work wherever the
// keyboard focus is in the window. The menu bar (WindowMenus) and the bank table's context
// menu show the same actions; each one runs the same path as its button or gesture.
class WindowActions : public QObject {
    Q_OBJECT
public:
    struct Parts {
        DeviceViewControls controls; // the actions are on controls.view
        BankTableModel& banks;
        const PedalWork& work; // the pedal gate
        PedalBusyControls& busy; // where the actions that start pedal work follow the gate
        const UsbHID& hid; // whether a firmware update runs
        Dialogs& dialogs; // for the About box
        QStringList backendLibraries; // the About box's lines
        QAbstractButton* repeat = nullptr; // the transport's Repeat toggle; none: no Repeat command
    };
    explicit WindowActions(Parts parts);

    QAction* importAction() const { return m_import; } // Ctrl+I, the Import button
    QAction* exportAction() const { return m_export; } // Ctrl+E, the Export button
    QAction* renameAction() const { return m_rename; } // F2, edits the selected row's name
    QAction* playPauseAction() const { return m_playPause; } // Space, the play/pause button
    QAction* stopAction() const { return m_stop; } // Ctrl+., the stop button
    QAction* refreshAction() const { return m_refresh; } // F5, rescans the banks
    QAction* upgradeAction() const { return m_upgrade; } // the Upgrade button
    QAction* quitAction() const { return m_quit; } // Ctrl+Q
    QAction* aboutAction() const { return m_about; }
    // Ctrl+R, checkable: on and off with the Repeat toggle, both ways.
    QAction* repeatAction() const { return m_repeat; }

    // Plays a row as a double-click on it does; nothing while the firmware is updated.
    void playRow(int row);
    // Opens the name editor on a row; nothing while work holds the pedal.
    void renameRow(int row);

public slots:
    // Play / Pause follows its button; whoever wires the window calls it after every change of
    // which commands can run. The actions that start pedal work follow the gate (busy).
    void followButtons();

private:
    QAction* make(const QString& text, const QKeySequence& key, const QString& name);

    Parts m_parts;
    const DeviceViewControls& m_controls = m_parts.controls;
    QAction* m_import;
    QAction* m_export;
    QAction* m_rename;
    QAction* m_playPause;
    QAction* m_stop;
    QAction* m_refresh;
    QAction* m_upgrade;
    QAction* m_quit;
    QAction* m_about;
    QAction* m_repeat = nullptr;
};
