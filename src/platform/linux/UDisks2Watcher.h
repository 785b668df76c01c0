#pragma once

#include "platform/DiskWatcher.h"

#include <QDBusConnection>
#include <QMap>
#include <QString>
#include <QStringList>

class QDBusMessage;
class QDBusServiceWatcher;

// Disk events from UDisks2 on the system bus. Every block device is a disk, named by its
// UDisks2 object path. Its description is made of:
//   DAVolumeUUID   Block.IdUUID (absent when empty: no file-system volume)
//   DADeviceVendor Drive.Vendor of the block's drive (absent when unknown)
//   DADeviceModel  Drive.Model
//   DAVolumeName   Block.IdLabel (absent when empty)
//   DAVolumePath   the first Filesystem.MountPoints entry (absent when not mounted)
// Vendor and model come from the SCSI inquiry data, which pads them with spaces; UDisks2
// strips them, and so do we in case an older daemon did not.
//
// A pedal volume that nobody has mounted is mounted through UDisks2, as a desktop's automounter
// would: its mount point then arrives as a description change.
class UDisks2Watcher : public DiskWatcher {
    Q_OBJECT
public:
    static const QString kService; // "org.freedesktop.UDisks2"

    explicit UDisks2Watcher(const QDBusConnection& bus = QDBusConnection::systemBus(), QObject* parent = nullptr);
    ~UDisks2Watcher() override;

    // Subscribes to UDisks2's signals, then lists its objects; every block device found is
    // reported as appeared, then ready() is emitted. When UDisks2 cannot be reached, ready()
    // comes with errorString() set, and the disks are reported once UDisks2 starts.
    void start() override;
    QVariantMap describe(const QString& bsdName) const override;
    // Flushes the volume's file system (off the main thread), then asks UDisks2 to unmount the
    // block (Filesystem.Unmount) and to power off its drive (Drive.PowerOff). A volume that
    // another program holds open stays mounted and its drive powered: UDisks2's DeviceBusy
    // answer, which names the holder, becomes the cause.
    void eject(const QString& bsdName, EjectDone done) override;

    // Which unmounted volumes are mounted when they appear; none without a filter (a tool
    // that only looks sets none).
    void setMountFilter(MountFilter filter) { m_mountFilter = std::move(filter); }

    bool isReady() const { return m_ready; }
    // Why the last listing of UDisks2's objects failed; empty when it succeeded.
    QString errorString() const override { return m_error; }

    // The disks reported and not gone, in the order they appeared.
    QList<Disk> disks() const;

private slots:
    void onInterfacesAdded(const QDBusMessage& message);
    void onInterfacesRemoved(const QDBusMessage& message);
    void onPropertiesChanged(const QDBusMessage& message);
    void onServiceOwnerChanged(const QString& service, const QString& oldOwner, const QString& newOwner);

private:
    struct Block {
        bool hasBlock = false;
        bool hasFilesystem = false;
        QString uuid;
        QString label;
        QString drive; // object path, "/" or empty when none
        QString device;
        QStringList mountPoints;
        bool announced = false;
        bool mountDecided = false;
        quint64 order = 0;
    };
    struct Drive {
        QString vendor;
        QString model;
    };
    using Interfaces = QMap<QString, QVariantMap>;

    void fetchObjects();
    void setError(const QString& error);
    void applyObjects(const QMap<QString, Interfaces>& objects);
    void addInterfaces(const QString& path, const Interfaces& interfaces);
    void removeInterfaces(const QString& path, const QStringList& interfaces);
    void applyBlockProperties(Block& block, const QString& interface, const QVariantMap& properties);
    void applyDriveProperties(Drive& drive, const QVariantMap& properties);
    // Announces a block whose drive is known (or which has none); a block whose drive object
    // has not arrived yet waits for it, so that its first description names the vendor.
    void announceIfReady(const QString& path, bool force = false);
    void emitChanges(const QString& path, const QVariantMap& before);
    void dropAll();
    void maybeMount(const QString& path);
    void unmountForEject(const QString& path, EjectDone done);
    void powerOffForEject(const QString& path, const QString& drive, EjectDone done);
    QVariantMap describeBlock(const Block& block) const;

    QDBusConnection m_bus;
    QDBusServiceWatcher* m_serviceWatcher = nullptr;
    QMap<QString, Block> m_blocks;
    QMap<QString, Drive> m_drives;
    quint64 m_nextOrder = 0;
    bool m_started = false;
    bool m_fetching = false;
    bool m_ready = false;
    MountFilter m_mountFilter;
    QString m_error;
};
