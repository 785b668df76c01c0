#pragma once

#include "platform/DiskWatcher.h"

#include <QObject>
#include <QString>
#include <deque>
#include <functional>

class ConnectionPresenter;
class ConnectionState;
class Dialogs;
class NotificationCenter;
class QSettings;
class UrlOpener;

// Recognises the pedal's volume among the disks the watcher reports, checks its model against
// the supported-model list, keeps the connection state and tells the window and the device
// view (through the notification centre).
//
// Only the disk whose volume the connection state describes can change or end the connection:
// another disk going away, or being renamed, leaves the pedal connected.
class VolumeDetector : public QObject {
    Q_OBJECT
public:
    static const QString kVendor; // "VARNOK"

    VolumeDetector(DiskWatcher& watcher, ConnectionState& state, NotificationCenter* center, Dialogs& dialogs,
        UrlOpener& urlOpener, QSettings& settings, ConnectionPresenter& presenter, QObject* parent = nullptr);

    // Starts the disk watch. Call it once every observer of the notifications exists: the
    // disks already present are reported (and handled) from here on.
    void start();

    // The disk whose volume the connection state holds (a supported pedal, or the last VARNOK
    // volume of an unsupported model seen while no pedal was connected); empty when none.
    const QString& currentDisk() const { return m_currentDisk; }

    // A VARNOK disk that carries a file-system volume.
    static bool isPedalVolume(const QVariantMap& description);

private:
    void diskAppeared(const Disk& disk);
    void diskDescriptionChanged(const Disk& disk, const QStringList& changedKeys);
    void diskDisappeared(const Disk& disk);
    void showIncompatibility();
    // Handles events one at a time: one that arrives while a modal alert (or a notification
    // handler's modal box) runs a nested event loop waits until the current one is done.
    void dispatch(std::function<void()> step);
    void drainPending();

    DiskWatcher& m_watcher;
    ConnectionState& m_state;
    NotificationCenter* m_center;
    Dialogs& m_dialogs;
    UrlOpener& m_urlOpener;
    QSettings& m_settings;
    ConnectionPresenter& m_presenter;

    QString m_currentDisk;
    std::deque<std::function<void()>> m_pending;
    bool m_busy = false;
};
