#pragma once

#include "platform/DiskWatcher.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

// What the volume detection sees right now, for a tool that looks once instead of following
// the connection: starts a disk watcher, waits until it has reported the disks present and
// keeps the VARNOK volumes up to date while it lives.
class PedalVolumeProbe : public QObject {
    Q_OBJECT
public:
    struct Volume {
        QString disk;
        QString label; // empty when the volume has none
        QString uuid; // the volume's UUID: which pedal it is, for its history
        QString model;
        QString mountPoint; // empty when not mounted
        bool supported = false;
    };

    // `supportedModels` as the connection checks them (whole text, case-sensitive).
    PedalVolumeProbe(DiskWatcher& watcher, QStringList supportedModels, QObject* parent = nullptr);

    // Starts the watcher and runs the event loop until it has reported the disks present;
    // false when that took longer than timeoutMs.
    bool run(int timeoutMs);

    // The VARNOK volumes, in the order they appeared.
    const QList<Volume>& volumes() const { return m_volumes; }
    std::optional<Volume> firstSupported() const;

    // Runs the event loop until the disk has a mount point and returns it; empty when the disk
    // went away or timeoutMs passed first.
    QString waitForMountPoint(const QString& disk, int timeoutMs);

private:
    void update(const Disk& disk);
    void remove(const QString& disk);
    const Volume* find(const QString& disk) const;

    DiskWatcher& m_watcher;
    QStringList m_models;
    QList<Volume> m_volumes;
    bool m_ready = false;
};
