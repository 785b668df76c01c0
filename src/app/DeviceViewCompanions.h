#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>

class BankDragDrop;
class BankFolderWatch;
class BrumoDeviceView;
class HistoryFlows;
class KeyboardNavigation;
class LibraryFlows;
class LevelsDetails;
class LoadedBankWatch;
class LoopEditor;
class QMenu;
class TransferNotes;
class TransportCaption;
class WaveformPanel;
class WindowActions;

// What the window adds around the device view's own flows: it follows the playing bank
// through rescans, follows changes made to the pedal's volume outside it, offers every command
// by keyboard and by a row's context menu, and tells in a note why a loop stopped on its own.
// Made once the device view is set up (BrumoDeviceView::attachCompanions), and owned by the view,
// which outlives it; the widgets and actions it adds are the view's children.
//
// This is the view's own wiring, so it alone takes the whole view: it builds each companion
// from the parts that companion uses (the form's controls, the bank list, the transport, the
// transfer, the gate, the services) and connects the view's commandsChanged to those that
// follow it. No companion it builds sees the view.
class DeviceViewCompanions : public QObject {
    Q_OBJECT
public:
    explicit DeviceViewCompanions(BrumoDeviceView& view);

    LoadedBankWatch* loadedBankWatch() const { return m_loadedBankWatch; }
    WindowActions* actions() const { return m_actions; }
    KeyboardNavigation* keyboard() const { return m_keyboard; }
    TransportCaption* caption() const { return m_caption; }
    TransferNotes* notes() const { return m_notes; }
    BankFolderWatch* folderWatch() const { return m_folderWatch; }
    WaveformPanel* waveform() const { return m_waveform; }
    // Backups, restores, swaps, copies and batch imports; drag and drop on the bank table.
    LibraryFlows* library() const { return m_library; }
    BankDragDrop* dragDrop() const { return m_dragDrop; }
    // Undo, Redo, the History window and the history's Preferences.
    HistoryFlows* history() const { return m_history; }
    LevelsDetails* levels() const { return m_levels; }

    // The context menu of a bank row: Play, Rename, Import into this bank, Edit before import…,
    // Export, Swap with…, Move to…, Copy to… and Clear…. The caller owns it.
    QMenu* rowMenu(int row);

    // Opens the loop editor on `path` for the selected bank (the import panel's "Edit before
    // import…", the row menu's, a file dropped with Alt); a file that is no audio is said so.
    void openLoopEditor(const QString& path);
    // The editor while it is open.
    LoopEditor* loopEditor() const;

private:
    BrumoDeviceView& m_view;
    LoadedBankWatch* m_loadedBankWatch = nullptr;
    WindowActions* m_actions = nullptr;
    KeyboardNavigation* m_keyboard = nullptr;
    TransportCaption* m_caption = nullptr;
    TransferNotes* m_notes = nullptr;
    BankFolderWatch* m_folderWatch = nullptr;
    WaveformPanel* m_waveform = nullptr;
    LibraryFlows* m_library = nullptr;
    BankDragDrop* m_dragDrop = nullptr;
    HistoryFlows* m_history = nullptr;
    LevelsDetails* m_levels = nullptr;
    QPointer<QDialog> m_loopEditor; // a LoopEditor
};
