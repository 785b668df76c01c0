#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>

// Whether the demo pedal's volume folder is there, followed as it changes: deleting or
// renaming the folder is the demo's way of pulling the pedal's cable, putting it back (or
// making it again) of plugging it in.
//
// The folder's parent is watched by the file system's own notices (inotify), not polled, and
// the nearest folder above that still exists while the parent itself is gone. A burst of
// changes (a folder renamed away and back, a tree being deleted) is judged once it has
// settled for kSettleMs, so presenceChanged comes well within a second and only when the
// answer differs from the last one given.
class SimVolumePresence : public QObject {
    Q_OBJECT
public:
    static constexpr int kSettleMs = 100;

    explicit SimVolumePresence(QString root, QObject* parent = nullptr);

    // A folder (not a file) is at the root now, as last judged.
    bool present() const { return m_present; }
    const QString& root() const { return m_root; }
    // Takes the folder's state now as the last answer, without a signal: for an owner that
    // moved the folder itself and has told its own listeners already, so that a quick return
    // of the folder (within kSettleMs) is still seen as a change.
    void acknowledge();

signals:
    void presenceChanged(bool present);

private:
    static bool folderAt(const QString& path);
    void watchNearest();
    void judge();

    QString m_root;
    QFileSystemWatcher m_watcher;
    QTimer m_settle;
    bool m_present = false;
};
