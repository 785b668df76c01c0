#pragma once

#include <QObject>
#include <QStringList>

class BrumoDeviceView;
class QFileSystemWatcher;
class QTimer;

// The pedal's volume changed behind the window's back (brumoctl, a file manager): the bank
// table follows within a second. Changes are gathered for a moment and answered with one
// rescan; while an import or export runs the rescan waits for its end (which rescans anyway),
// and an open name editor is carried across the rescan by the table.
class BankFolderWatch : public QObject {
    Q_OBJECT
public:
    static constexpr int kSettleMs = 400;

    explicit BankFolderWatch(BrumoDeviceView& view);

    // The folders watched: the volume root and its bank folders; empty while no pedal is
    // connected.
    QStringList watched() const;

private:
    void follow();
    void changed();
    void settle();

    BrumoDeviceView& m_view;
    QFileSystemWatcher* m_watcher;
    QTimer* m_settle;
    bool m_rescanning = false;
};
