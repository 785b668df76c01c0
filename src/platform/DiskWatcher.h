#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>

// Keys of a disk description, as the volume detection logic reads them.
namespace DiskKeys {
inline const QString VolumeUUID = QStringLiteral("DAVolumeUUID");
inline const QString DeviceVendor = QStringLiteral("DADeviceVendor");
inline const QString DeviceModel = QStringLiteral("DADeviceModel");
inline const QString VolumeName = QStringLiteral("DAVolumeName");
inline const QString VolumePath = QStringLiteral("DAVolumePath"); // mount point, may be empty
} // namespace DiskKeys

// One disk as the watcher reports it: a stable identifier (the device name, such as
// /org/freedesktop/UDisks2/block_devices/sdb1 or a simulator name) and its description.
struct Disk {
    QString bsdName;
    QVariantMap description;
};

// Which unmounted volumes a watcher that can mount should mount when they appear, judged by
// their description. The policy is the product's, so the entry points pass it in.
using MountFilter = std::function<bool(const QVariantMap& description)>;

// Disk events of the operating system: appeared, description changed, disappeared.
// start() reports every disk already present as appeared, so a pedal plugged in before the
// start is handled like a new arrival, then emits ready() once (also when the service could
// not be reached). All signals arrive on the main thread.
class DiskWatcher : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~DiskWatcher() override = default;

    virtual void start() = 0;
    // The current description of a disk, or an empty map when it is gone.
    virtual QVariantMap describe(const QString& bsdName) const = 0;
    // Why the watcher cannot see disks now (the system's disk service is not reachable);
    // empty while it can.
    virtual QString errorString() const { return {}; }

    // How an eject ended: empty when the pedal may be unplugged now, otherwise the cause in
    // the user's words (the volume then stays mounted).
    using EjectDone = std::function<void(const QString& error)>;
    // Makes the disk safe to unplug: writes what is cached, unmounts its volume and powers its
    // drive off. Never blocks and never answers from within the call: `done` comes later on the
    // main thread. A watcher that cannot eject says so through `done`.
    virtual void eject(const QString& bsdName, EjectDone done);

signals:
    // errorString() changed.
    void errorChanged(const QString& error);
    void diskAppeared(const Disk& disk);
    void diskDescriptionChanged(const Disk& disk, const QStringList& changedKeys);
    void diskDisappeared(const Disk& disk);
    // The disks present at start() have all been reported.
    void ready();
};
Q_DECLARE_METATYPE(Disk)
