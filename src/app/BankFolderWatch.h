#pragma once

#include <QObject>
#include <QStringList>

class BankTableModel;
class ConnectionState;
class Dialogs;
class PedalWork;
class QFileSystemWatcher;
class QTimer;

// The pedal's volume changed behind the window's back (brumoctl, a file manager): the bank
// table follows within a second. Changes are gathered for a moment and answered with one
// rescan, and an open name editor is carried across the rescan by the table.
//
// Only what a scan would show counts: the visible entries of the volume root and the bank
// folders, and the size and time of each file in a bank folder. Our own work's hidden files
// (a bank's lock, a commit note, a file being written under a temporary name, a restore's
// staging folder) change none of it, and a change the last scan has already seen is no
// change. While work holds the pedal (PedalWork) the watch waits: a scan then would read
// banks half written. Once the pedal is free it rescans once, only if the volume differs from
// what the last scan saw (the work's own rescan at its end usually has).
class BankFolderWatch : public QObject {
    Q_OBJECT
public:
    static constexpr int kSettleMs = 400;

    BankFolderWatch(
        BankTableModel& banks, const ConnectionState& state, Dialogs& dialogs, PedalWork& work, QObject* parent);

    // The folders watched: the volume root and its bank folders; empty while no pedal is
    // connected.
    QStringList watched() const;

private:
    void follow();
    void changed();
    void workChanged(bool held);
    void settle();
    // What a scan would show of the watched folders, as one text to compare.
    QString visibleState() const;
    bool outsideChange() const;

    BankTableModel& m_banks;
    const ConnectionState& m_state;
    Dialogs& m_dialogs;
    PedalWork& m_work;
    QFileSystemWatcher* m_watcher;
    QTimer* m_settle;
    QStringList m_folders;
    QString m_seen; // visibleState() after the last scan
    bool m_rescanning = false;
    bool m_changedWhileHeld = false;
};
