// One room on purpose: the object cache, the signal handlers that update it and the events they
// announce are one mirror of UDisks2's object tree; each handler edits the same Block and Drive
// records, and the demarshalling helpers at the top serve them all.

#include "UDisks2Watcher.h"

#include "platform/LocalPath.h"
#include "platform/Logging.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QFile>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

// The bus name shared by the method calls, the signal subscriptions and the owner watch.
const QString UDisks2Watcher::kService = QStringLiteral("org.freedesktop.UDisks2");

namespace {

// The object that answers GetManagedObjects and sends InterfacesAdded and InterfacesRemoved for
// the whole tree below it.
const QString kRootPath = QStringLiteral("/org/freedesktop/UDisks2");
const QString kObjectManager = QStringLiteral("org.freedesktop.DBus.ObjectManager");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
// Block and Filesystem sit on the same object path and are merged into one Block record. A Drive
// is an object of its own, which a block names through its Drive property.
const QString kBlockIface = QStringLiteral("org.freedesktop.UDisks2.Block");
const QString kFilesystemIface = QStringLiteral("org.freedesktop.UDisks2.Filesystem");
const QString kDriveIface = QStringLiteral("org.freedesktop.UDisks2.Drive");

// Mounting may wait for the user to authenticate.
constexpr int kMountTimeoutMs = 120000;
// Unmounting writes what the kernel still caches, on a slow stick that can take a while, and
// may wait for the user to authenticate too.
constexpr int kEjectTimeoutMs = 120000;

// Compared with the D-Bus error name of a failed Unmount: busy gets its own user text, not mounted
// counts as success.
const QString kDeviceBusy = QStringLiteral("org.freedesktop.UDisks2.Error.DeviceBusy");
const QString kNotMounted = QStringLiteral("org.freedesktop.UDisks2.Error.NotMounted");

// UDisks2's busy message names who holds the volume; it is the part of the cause that tells the
// user what to close.
QString busyCause(QString holder)
{
    // The holder text is put in brackets in the middle of a sentence, so its closing dots go:
    // "held by x. " becomes "held by x".
    holder = holder.trimmed();
    while (holder.endsWith(QLatin1Char('.')))
        holder.chop(1);
    return QStringLiteral("The pedal is in use by another program (%1): close it, then eject again.").arg(holder);
}

// The keys emitChanges compares, in the order it lists them. A key that describeBlock writes but
// that is absent here would change without any signal.
const QStringList& describedKeys()
{
    static const QStringList keys { DiskKeys::VolumeUUID, DiskKeys::DeviceVendor, DiskKeys::DeviceModel,
        DiskKeys::VolumeName, DiskKeys::VolumePath };
    return keys;
}

// Values that Qt cannot turn into a plain type by itself arrive as a QDBusArgument.
template <typename T> T demarshal(const QVariant& v)
{
    // Nested containers such as the interface maps stay in wire form until they are streamed out
    // into T. Any other variant goes through value<T>(), which gives a default-constructed T when
    // it cannot convert.
    if (v.metaType() == QMetaType::fromType<QDBusArgument>()) {
        T out;
        v.value<QDBusArgument>() >> out;
        return out;
    }
    return v.value<T>();
}

// Object paths have a D-Bus type of their own, which is unwrapped here so that all records can be
// keyed by plain strings.
QString objectPath(const QVariant& v)
{
    if (v.metaType() == QMetaType::fromType<QDBusObjectPath>())
        return v.value<QDBusObjectPath>().path();
    return v.toString();
}

// UDisks2 gives paths as byte arrays that end with a NUL byte.
QString pathFromBytes(QByteArray bytes)
{
    // For "/dev/sdb1" plus its NUL, indexOf gives 9 and nine bytes remain. Without a NUL it gives
    // -1 and the bytes are used whole.
    const auto nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    return LocalPath::decode(bytes);
}

// Turns an array of byte arrays into paths. Entries that decode to nothing are dropped, because
// describeBlock takes the first element as the volume's path and maybeMount reads a non-empty list
// as "already mounted".
QStringList mountPoints(const QVariant& v)
{
    QList<QByteArray> raw;
    if (v.metaType() == QMetaType::fromType<QDBusArgument>())
        v.value<QDBusArgument>() >> raw;
    else
        raw = v.value<QList<QByteArray>>();
    QStringList out;
    for (const QByteArray& entry : raw) {
        const QString path = pathFromBytes(entry);
        if (!path.isEmpty())
            out.append(path);
    }
    return out;
}

} // namespace

// Only stores the connection; the bus is first used in start(), which leaves the caller time to
// connect to the signals and set things up.
UDisks2Watcher::UDisks2Watcher(const QDBusConnection& bus, QObject* parent)
    : DiskWatcher(parent)
    , m_bus(bus)
{
}

UDisks2Watcher::~UDisks2Watcher() = default;

// Runs once; later calls return at the flag. Without a bus, ready() is emitted before start()
// returns, otherwise when the first listing has been answered, so receivers have to be connected
// beforehand.
void UDisks2Watcher::start()
{
    if (m_started)
        return;
    m_started = true;
    if (!m_bus.isConnected()) {
        setError(QStringLiteral("no connection to the system bus: %1").arg(m_bus.lastError().message()));
        // Trace only: the user hears of it through errorString(), in the window's notice and in
        // brumoctl's own line, not twice.
        qCInfo(lcDevice) << "disk watch:" << m_error;
        // Ready means that the first attempt is over, not that it succeeded. A caller waiting for
        // it would otherwise hang on a system without a bus.
        m_ready = true;
        emit ready();
        return;
    }

    // Subscribe first, so nothing that happens while the listing is on its way is missed.
    m_bus.connect(kService, kRootPath, kObjectManager, QStringLiteral("InterfacesAdded"), this,
        SLOT(onInterfacesAdded(QDBusMessage)));
    // These subscriptions name their slots as strings, so a renamed handler or a changed parameter
    // type still compiles but no longer receives anything.
    m_bus.connect(kService, kRootPath, kObjectManager, QStringLiteral("InterfacesRemoved"), this,
        SLOT(onInterfacesRemoved(QDBusMessage)));
    // Any object path of the service.
    m_bus.connect(kService, QString(), kProperties, QStringLiteral("PropertiesChanged"), this,
        SLOT(onPropertiesChanged(QDBusMessage)));
    // Reports both the loss and the arrival of the service's owner, so a restarted udisks2 is
    // picked up again without polling.
    m_serviceWatcher = new QDBusServiceWatcher(kService, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_serviceWatcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &UDisks2Watcher::onServiceOwnerChanged);

    fetchObjects();
}

void UDisks2Watcher::setError(const QString& error)
{
    // Only a real change is announced: a repeated failure with the same text stays silent, and an
    // empty string withdraws the earlier error.
    if (m_error == error)
        return;
    m_error = error;
    emit errorChanged(m_error);
}

void UDisks2Watcher::fetchObjects()
{
    // Stays set until the reply is in. The call itself can make the bus start udisks2, and the
    // owner change that follows would otherwise request a second listing.
    m_fetching = true;
    const QDBusMessage call
        = QDBusMessage::createMethodCall(kService, kRootPath, kObjectManager, QStringLiteral("GetManagedObjects"));
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        m_fetching = false;
        const QDBusMessage reply = w->reply();
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            setError(QStringLiteral("udisks2 is not available on the system bus: %1").arg(w->error().message()));
            qCInfo(lcDevice) << "disk watch:" << m_error;
        } else {
            setError(QString());
            // The reply maps object path to interface name to properties. The outer keys are
            // rewritten as strings below, to match the keys of m_blocks and m_drives.
            const auto objects = demarshal<QMap<QDBusObjectPath, Interfaces>>(reply.arguments().constFirst());
            QMap<QString, Interfaces> byPath;
            for (auto it = objects.cbegin(); it != objects.cend(); ++it)
                byPath.insert(it.key().path(), it.value());
            applyObjects(byPath);
        }
        // Comes after applyObjects, so disks() is already filled when ready() arrives. Later
        // listings, after a service restart, do not emit it again.
        if (!m_ready) {
            m_ready = true;
            emit ready();
        }
    });
}

// Brings the cache in line with a full listing. It may run over records that signals have already
// filled in; addInterfaces then reports only the differences, so no disk is announced twice.
void UDisks2Watcher::applyObjects(const QMap<QString, Interfaces>& objects)
{
    // Gone since we last looked (UDisks2 restarted, or a removal we missed).
    const QStringList known = m_blocks.keys();
    // Walks a copy of the keys, since removeInterfaces erases from m_blocks during the loop.
    for (const QString& path : known) {
        if (!objects.contains(path) || !objects.value(path).contains(kBlockIface))
            removeInterfaces(path, { kBlockIface });
    }
    // Drives first, so each volume's first description names its vendor and model.
    for (auto it = objects.cbegin(); it != objects.cend(); ++it)
        if (it.value().contains(kDriveIface))
            addInterfaces(it.key(), { { kDriveIface, it.value().value(kDriveIface) } });
    // The drives were applied in the loop before, so they are taken out here and an object that
    // was only a drive is skipped.
    for (auto it = objects.cbegin(); it != objects.cend(); ++it) {
        Interfaces rest = it.value();
        rest.remove(kDriveIface);
        if (!rest.isEmpty())
            addInterfaces(it.key(), rest);
    }
    // A block whose drive object is not listed is reported with what is known.
    for (auto it = m_blocks.cbegin(); it != m_blocks.cend(); ++it)
        if (!it->announced)
            announceIfReady(it.key(), true);
}

void UDisks2Watcher::onInterfacesAdded(const QDBusMessage& message)
{
    const QVariantList args = message.arguments();
    if (args.size() < 2)
        return;
    // The arguments are the object's path and a map from each new interface to its properties, the
    // same shape as one entry of the listing.
    addInterfaces(objectPath(args.at(0)), demarshal<Interfaces>(args.at(1)));
}

void UDisks2Watcher::onInterfacesRemoved(const QDBusMessage& message)
{
    const QVariantList args = message.arguments();
    if (args.size() < 2)
        return;
    // The second argument is a plain list of interface names, which Qt converts by itself.
    removeInterfaces(objectPath(args.at(0)), args.at(1).toStringList());
}

void UDisks2Watcher::onPropertiesChanged(const QDBusMessage& message)
{
    const QVariantList args = message.arguments();
    if (args.size() < 2)
        return;
    // The subscription covers every object of the service, so the path in the message tells which
    // record is meant. Objects that are not in the cache are ignored.
    const QString path = message.path();
    const QString interface = args.at(0).toString();
    const auto changed = demarshal<QVariantMap>(args.at(1));

    if (interface == kDriveIface) {
        auto drive = m_drives.find(path);
        if (drive == m_drives.end())
            return;
        // Vendor and model belong to the drive but appear in the description of each of its
        // volumes. The old descriptions must be taken before the drive is edited, or there is
        // nothing left to compare: a drive with two announced partitions can yield two change
        // signals.
        QMap<QString, QVariantMap> before;
        for (auto it = m_blocks.cbegin(); it != m_blocks.cend(); ++it)
            if (it->announced && it->drive == path)
                before.insert(it.key(), describeBlock(*it));
        applyDriveProperties(*drive, changed);
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            emitChanges(it.key(), it.value());
        return;
    }
    if (interface != kBlockIface && interface != kFilesystemIface)
        return;
    auto block = m_blocks.find(path);
    if (block == m_blocks.end())
        return;
    // Snapshot, edit, compare: the description has to be built before the record changes. A block
    // that is not yet announced just collects its values and shows them all in its first
    // announcement.
    const QVariantMap before = describeBlock(*block);
    applyBlockProperties(*block, interface, changed);
    if (block->announced) {
        emitChanges(path, before);
        maybeMount(path);
    }
}

void UDisks2Watcher::onServiceOwnerChanged(const QString&, const QString& oldOwner, const QString& newOwner)
{
    // An empty old owner means the service has just arrived, an empty new one that it has left. If
    // both are set, one instance replaced another: everything is dropped and listed again, and the
    // reply to that listing settles the error text.
    if (!oldOwner.isEmpty()) {
        qCInfo(lcDevice) << "udisks2 left the system bus";
        dropAll();
        if (newOwner.isEmpty())
            setError(QStringLiteral("udisks2 left the system bus"));
    }
    if (!newOwner.isEmpty() && !m_fetching) {
        qCInfo(lcDevice) << "udisks2 is on the system bus";
        fetchObjects();
    }
}

void UDisks2Watcher::addInterfaces(const QString& path, const Interfaces& interfaces)
{
    if (interfaces.contains(kDriveIface)) {
        // Creates the record if it is new. Its mere presence in m_drives is what lets
        // announceIfReady pass the drive's blocks, even when vendor and model are empty.
        Drive& drive = m_drives[path];
        QMap<QString, QVariantMap> before;
        for (auto it = m_blocks.cbegin(); it != m_blocks.cend(); ++it)
            if (it->announced && it->drive == path)
                before.insert(it.key(), describeBlock(*it));
        applyDriveProperties(drive, interfaces.value(kDriveIface));
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            emitChanges(it.key(), it.value());
        // Blocks that arrived before their drive were held back; this is the moment they can be
        // announced with vendor and model. The keys are copied because announcing runs the
        // receivers' code.
        const QStringList waiting = m_blocks.keys();
        for (const QString& blockPath : waiting)
            if (m_blocks.value(blockPath).drive == path)
                announceIfReady(blockPath);
    }
    if (!interfaces.contains(kBlockIface) && !interfaces.contains(kFilesystemIface))
        return;

    // Creates the record on first sight, whichever of the two interfaces comes first. Interfaces
    // other than Block and Filesystem are passed along too and ignored by applyBlockProperties.
    Block& block = m_blocks[path];
    const QVariantMap before = describeBlock(block);
    for (auto it = interfaces.cbegin(); it != interfaces.cend(); ++it)
        applyBlockProperties(block, it.key(), it.value());
    if (!block.hasBlock) {
        // A Filesystem without its Block (not seen from UDisks2): wait for the Block.
        return;
    }
    if (block.announced) {
        emitChanges(path, before);
        maybeMount(path);
    } else {
        announceIfReady(path);
    }
}

void UDisks2Watcher::removeInterfaces(const QString& path, const QStringList& interfaces)
{
    if (interfaces.contains(kDriveIface))
        m_drives.remove(path);
    auto it = m_blocks.find(path);
    if (it == m_blocks.end())
        return;
    if (interfaces.contains(kBlockIface)) {
        // The record is copied and erased before the signal, so a receiver that asks disks() or
        // describe() no longer finds the disk, yet still gets its last description.
        const Block gone = *it;
        m_blocks.erase(it);
        if (gone.announced)
            emit diskDisappeared(Disk { path, describeBlock(gone) });
        return;
    }
    if (interfaces.contains(kFilesystemIface)) {
        // The block stays listed without its filesystem, and a volume that was mounted is reported
        // as having lost its path. mountDecided is kept, so a filesystem that returns to this
        // record is not mounted a second time.
        const QVariantMap before = describeBlock(*it);
        it->hasFilesystem = false;
        it->mountPoints.clear();
        if (it->announced)
            emitChanges(path, before);
    }
}

// Serves full listings and partial updates alike: a property that is absent keeps its old value,
// while one that is present but empty overwrites it. An empty MountPoints is how an unmount
// arrives.
void UDisks2Watcher::applyBlockProperties(Block& block, const QString& interface, const QVariantMap& properties)
{
    if (interface == kBlockIface) {
        block.hasBlock = true;
        if (properties.contains(QStringLiteral("IdUUID")))
            block.uuid = properties.value(QStringLiteral("IdUUID")).toString();
        if (properties.contains(QStringLiteral("IdLabel")))
            block.label = properties.value(QStringLiteral("IdLabel")).toString();
        if (properties.contains(QStringLiteral("Drive")))
            block.drive = objectPath(properties.value(QStringLiteral("Drive")));
        if (properties.contains(QStringLiteral("Device")))
            block.device = pathFromBytes(properties.value(QStringLiteral("Device")).toByteArray());
    } else if (interface == kFilesystemIface) {
        block.hasFilesystem = true;
        if (properties.contains(QStringLiteral("MountPoints")))
            block.mountPoints = mountPoints(properties.value(QStringLiteral("MountPoints")));
    }
}

void UDisks2Watcher::applyDriveProperties(Drive& drive, const QVariantMap& properties)
{
    // Trimmed so that padding around the strings, as in "Model   ", does not get into descriptions
    // and comparisons.
    if (properties.contains(QStringLiteral("Vendor")))
        drive.vendor = properties.value(QStringLiteral("Vendor")).toString().trimmed();
    if (properties.contains(QStringLiteral("Model")))
        drive.model = properties.value(QStringLiteral("Model")).toString().trimmed();
}

// Announces a block at most once, and only after its Block interface was seen. Normally it also
// waits for the drive; `force` gives up that wait once a full listing has shown the drive is not
// there.
void UDisks2Watcher::announceIfReady(const QString& path, bool force)
{
    auto it = m_blocks.find(path);
    if (it == m_blocks.end() || it->announced || !it->hasBlock)
        return;
    // UDisks2 writes "/" where a block has no drive, so there is nothing to wait for.
    const bool driveKnown = it->drive.isEmpty() || it->drive == QLatin1String("/") || m_drives.contains(it->drive);
    if (!driveKnown && !force)
        return;
    // Set before the signal, so that a receiver already finds the disk in disks() and a nested
    // call returns above.
    it->announced = true;
    // Numbers the announcements, because m_blocks does not keep the order of arrival; disks() and
    // dropAll() sort by it.
    it->order = m_nextOrder++;
    const Disk disk { path, describeBlock(*it) };
    qCDebug(lcDevice) << "udisks2 block" << it->device << disk.description;
    emit diskAppeared(disk);
    maybeMount(path);
}

// Expects the description from before the edit and emits at most one signal, with all changed
// keys. A key missing on one side counts as changed: a first mount gives {VolumePath}, and so does
// the last unmount. Changes that do not show in the description emit nothing.
void UDisks2Watcher::emitChanges(const QString& path, const QVariantMap& before)
{
    const auto it = m_blocks.constFind(path);
    if (it == m_blocks.cend() || !it->announced)
        return;
    const QVariantMap after = describeBlock(*it);
    QStringList changed;
    for (const QString& key : describedKeys())
        if (before.value(key) != after.value(key))
            changed.append(key);
    if (!changed.isEmpty())
        emit diskDescriptionChanged(Disk { path, after }, changed);
}

void UDisks2Watcher::dropAll()
{
    QList<QPair<quint64, QString>> announced;
    for (auto it = m_blocks.cbegin(); it != m_blocks.cend(); ++it)
        if (it->announced)
            announced.append({ it->order, it.key() });
    // Pairs sort by their first member, the arrival number, which is unique, so the paths never
    // decide.
    std::sort(announced.begin(), announced.end());
    // The cache is emptied before the first signal, so receivers see no disk that is about to be
    // reported gone. The drives are cleared only after the loop, because describeBlock still needs
    // them for vendor and model.
    const auto blocks = m_blocks;
    m_blocks.clear();
    for (const auto& [order, path] : announced)
        emit diskDisappeared(Disk { path, describeBlock(blocks.value(path)) });
    m_drives.clear();
}

void UDisks2Watcher::maybeMount(const QString& path)
{
    auto it = m_blocks.find(path);
    // Without a filesystem nothing is decided yet; the call is repeated when the Filesystem
    // interface or a property change arrives.
    if (it == m_blocks.end() || !it->announced || !it->hasFilesystem || it->mountDecided)
        return;
    // Decided once, when the volume is first seen: a pedal the user unmounts stays unmounted.
    it->mountDecided = true;
    // By now the decision is recorded, also for a volume that is already mounted or that the
    // filter rejects. Without a filter nothing is mounted.
    if (!m_mountFilter || !it->mountPoints.isEmpty() || !m_mountFilter(describeBlock(*it)))
        return;
    qCInfo(lcDevice) << "mounting the pedal's volume" << it->device << path;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, path, kFilesystemIface, QStringLiteral("Mount"));
    call << QVariantMap();
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, kMountTimeoutMs), this);
    // Keeps the path and not the iterator: the user may take minutes to authenticate, and the
    // block can be gone by then. It is looked up again in the reply.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, path](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QString> reply = *w;
        if (reply.isError()) {
            qCWarning(lcDevice) << "could not mount the pedal's volume" << path << ":" << reply.error().name()
                                << reply.error().message();
            return;
        }
        const QString mountPath = reply.value();
        qCInfo(lcDevice) << "pedal volume mounted at" << mountPath;
        // The mount point usually also arrives as a property change; whichever comes first
        // reports it, the other finds nothing new.
        auto block = m_blocks.find(path);
        if (block == m_blocks.end() || !block->mountPoints.isEmpty() || mountPath.isEmpty())
            return;
        const QVariantMap before = describeBlock(*block);
        block->mountPoints = { mountPath };
        emitChanges(path, before);
    });
}

// Builds the description from the block and its drive. Empty values leave their key out, so a
// missing key means "not known". With several mount points only the first is given as the volume's
// path.
QVariantMap UDisks2Watcher::describeBlock(const Block& block) const
{
    QVariantMap d;
    if (!block.uuid.isEmpty())
        d.insert(DiskKeys::VolumeUUID, block.uuid);
    const auto drive = m_drives.constFind(block.drive);
    if (drive != m_drives.cend()) {
        if (!drive->vendor.isEmpty())
            d.insert(DiskKeys::DeviceVendor, drive->vendor);
        if (!drive->model.isEmpty())
            d.insert(DiskKeys::DeviceModel, drive->model);
    }
    if (!block.label.isEmpty())
        d.insert(DiskKeys::VolumeName, block.label);
    if (!block.mountPoints.isEmpty())
        d.insert(DiskKeys::VolumePath, block.mountPoints.constFirst());
    return d;
}

// The name is the object path under which the disk was announced. A block still waiting for its
// drive is treated as unknown.
QVariantMap UDisks2Watcher::describe(const QString& bsdName) const
{
    const auto it = m_blocks.constFind(bsdName);
    if (it == m_blocks.cend() || !it->announced)
        return {};
    return describeBlock(*it);
}

QList<Disk> UDisks2Watcher::disks() const
{
    QList<QPair<quint64, QString>> announced;
    for (auto it = m_blocks.cbegin(); it != m_blocks.cend(); ++it)
        if (it->announced)
            announced.append({ it->order, it.key() });
    std::sort(announced.begin(), announced.end());
    QList<Disk> out;
    for (const auto& [order, path] : announced)
        out.append(Disk { path, describeBlock(m_blocks.value(path)) });
    return out;
}

// Runs in three steps: flush on a pool thread, Unmount, then PowerOff. `done` gets an empty string
// on success and otherwise a sentence for the user; it is never called from within eject() itself,
// and not at all if the watcher is destroyed first.
void UDisks2Watcher::eject(const QString& bsdName, EjectDone done)
{
    const auto it = m_blocks.constFind(bsdName);
    if (it == m_blocks.cend() || !it->announced) {
        QTimer::singleShot(0, this, [done = std::move(done)] { done(QStringLiteral("Please connect your Brumo+.")); });
        return;
    }
    // Empty if the volume is not mounted. The flush is then skipped, and Unmount answers with
    // NotMounted, which counts as success.
    const QString mountPoint = it->mountPoints.value(0);
    qCInfo(lcDevice) << "ejecting the pedal" << it->device << bsdName;
    // The flush may take seconds on a slow stick: off the main thread, so the window stays
    // alive. The unmount flushes as well, but only after UDisks2 has checked that nobody holds
    // the volume; flushing first keeps that check (and a busy answer) quick.
    QPointer<UDisks2Watcher> self(this);
    // The thread gets copies of what it needs and does not touch the cache, which belongs to the
    // watcher's thread.
    QThreadPool::globalInstance()->start([self, mountPoint, bsdName, done = std::move(done)]() mutable {
        if (!mountPoint.isEmpty()) {
            // A mount point that cannot be opened just skips this early flush, since the unmount
            // writes the data anyway.
            const int fd = ::open(QFile::encodeName(mountPoint).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd >= 0) {
                ::syncfs(fd);
                ::close(fd);
            }
        }
        // Posted to the application object because the watcher may be destroyed during the flush.
        // `self` is therefore looked at only back on the application's thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, bsdName, done = std::move(done)]() mutable {
                if (self)
                    self->unmountForEject(bsdName, std::move(done));
            },
            Qt::QueuedConnection);
    });
}

void UDisks2Watcher::unmountForEject(const QString& path, EjectDone done)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, path, kFilesystemIface, QStringLiteral("Unmount"));
    call << QVariantMap();
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, kEjectTimeoutMs), this);
    // The lambda is mutable so that `done` can be moved on to the power-off step; each path
    // through it uses `done` once.
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
        [this, path, done = std::move(done)](QDBusPendingCallWatcher* w) mutable {
            w->deleteLater();
            const QDBusPendingReply<> reply = *w;
            // Unmounted by someone else meanwhile: as good as done by us.
            if (reply.isError() && reply.error().name() != kNotMounted) {
                // Trace only: the cause goes to the caller, who tells the user once.
                qCInfo(lcDevice) << "could not unmount the pedal's volume" << path << ":" << reply.error().name()
                                 << reply.error().message();
                if (reply.error().name() == kDeviceBusy)
                    done(busyCause(reply.error().message()));
                else
                    done(QStringLiteral("The pedal could not be ejected: %1").arg(reply.error().message()));
                return;
            }
            // Looked up only now, as the block may have vanished during the unmount. The drive is
            // then empty and powerOffForEject reports success at once.
            const auto block = m_blocks.constFind(path);
            const QString drive = block == m_blocks.cend() ? QString() : block->drive;
            powerOffForEject(path, drive, std::move(done));
        });
}

void UDisks2Watcher::powerOffForEject(const QString& path, const QString& drive, EjectDone done)
{
    // No drive object to power off, for example with a loop device. The volume is already
    // unmounted, so the eject is complete.
    if (drive.isEmpty() || drive == QLatin1String("/")) {
        done(QString());
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, drive, kDriveIface, QStringLiteral("PowerOff"));
    call << QVariantMap();
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, kEjectTimeoutMs), this);
    // Does not capture `this`, as the cache is not needed any more. The watcher is still the
    // context object, so the reply is dropped if it is destroyed.
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
        [path, drive, done = std::move(done)](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            const QDBusPendingReply<> reply = *w;
            // Once unmounted, everything is written and nothing holds the volume: the pedal may be
            // unplugged even when its drive cannot be powered off (not every USB bridge can).
            if (reply.isError())
                qCInfo(lcDevice) << "the pedal's drive" << drive << "was not powered off:" << reply.error().name()
                                 << reply.error().message();
            else
                qCInfo(lcDevice) << "pedal ejected" << path;
            done(QString());
        });
}
