#pragma once

// A private D-Bus daemon and a stand-in for the UDisks2 service on it, for tests of the disk
// watch. The service answers GetManagedObjects, Filesystem.Mount and Unmount and Drive.PowerOff, and sends the signals
// the real daemon sends; it runs on its own thread so that it keeps answering while the test's thread waits for a
// brumoctl process.

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QMap>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QVariantMap>
#include <atomic>

namespace fakeudisks {

using Interfaces = QMap<QString, QVariantMap>;
using ManagedObjects = QMap<QDBusObjectPath, Interfaces>;

inline const QString kService = QStringLiteral("org.freedesktop.UDisks2");
inline const QString kRoot = QStringLiteral("/org/freedesktop/UDisks2");
inline const QString kBlock = QStringLiteral("org.freedesktop.UDisks2.Block");
inline const QString kFilesystem = QStringLiteral("org.freedesktop.UDisks2.Filesystem");
inline const QString kDrive = QStringLiteral("org.freedesktop.UDisks2.Drive");

inline QString blockPath(const QString& name)
{
    return kRoot + QStringLiteral("/block_devices/") + name;
}
inline QString drivePath(const QString& name)
{
    return kRoot + QStringLiteral("/drives/") + name;
}

// Paths as UDisks2 sends them: bytes with a terminating NUL.
inline QByteArray cpath(const QString& path)
{
    QByteArray b = path.toUtf8();
    b.append('\0');
    return b;
}

inline QVariant mountPointsValue(const QStringList& paths)
{
    QList<QByteArray> list;
    for (const QString& p : paths)
        list.append(cpath(p));
    return QVariant::fromValue(list);
}

inline Interfaces drive(const QString& vendor, const QString& model)
{
    return { { kDrive, { { "Vendor", vendor }, { "Model", model }, { "ConnectionBus", "usb" } } } };
}

struct BlockSpec {
    QString device; // sdb1
    QString uuid;
    QString label;
    QString drive; // object path or "/"
    bool filesystem = true;
    QStringList mountPoints;
};

inline Interfaces block(const BlockSpec& s)
{
    Interfaces i;
    i.insert(kBlock,
        { { "Device", cpath("/dev/" + s.device) }, { "IdUUID", s.uuid }, { "IdLabel", s.label },
            { "IdUsage", s.filesystem ? "filesystem" : "" }, { "Drive", QVariant::fromValue(QDBusObjectPath(s.drive)) },
            { "Size", QVariant::fromValue<quint64>(64ull << 20) } });
    if (s.filesystem)
        i.insert(kFilesystem, { { "MountPoints", mountPointsValue(s.mountPoints) } });
    return i;
}

inline void registerTypes()
{
    qDBusRegisterMetaType<QList<QByteArray>>();
    qDBusRegisterMetaType<QVariantMap>();
    qDBusRegisterMetaType<Interfaces>();
    qDBusRegisterMetaType<ManagedObjects>();
}

// dbus-daemon on a socket in a temporary folder, with a configuration of its own (no service
// activation, everything allowed). Stopped when destroyed.
class PrivateBus {
public:
    PrivateBus()
    {
        const QString config = m_dir.filePath("bus.conf");
        QFile f(config);
        if (!f.open(QIODevice::WriteOnly))
            return;
        f.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                               "<busconfig><type>system</type><listen>unix:path=%1</listen><auth>EXTERNAL</auth>"
                               "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                    .arg(m_dir.filePath("bus"))
                    .toUtf8());
        f.close();
        m_daemon.start(QStringLiteral("dbus-daemon"),
            { QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                QStringLiteral("--print-address=1") });
        if (!m_daemon.waitForStarted(5000))
            return;
        while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(5000)) { }
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(3000)) {
            m_daemon.kill();
            m_daemon.waitForFinished(3000);
        }
    }
    const QString& address() const { return m_address; }

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
};

// The UDisks2 object tree. All state is behind one lock: the test's thread changes it and the
// service's thread answers calls from it.
class FakeUDisks2 {
public:
    // `objects` exist before the service takes its name on the bus.
    explicit FakeUDisks2(const QString& address, const QMap<QString, Interfaces>& objects = {})
        : m_name(QStringLiteral("fake-udisks2-%1").arg(++counter()))
        , m_bus(QDBusConnection::connectToBus(address, m_name))
        , m_object(new Service(this))
        , m_objects(objects)
    {
        registerTypes();
        // Registered before it moves, so the children the bus gives it move along with it.
        m_bus.registerVirtualObject(kRoot, m_object, QDBusConnection::SubPath);
        m_thread.start();
        m_object->moveToThread(&m_thread);
        m_registered = m_bus.registerService(kService);
    }

    ~FakeUDisks2()
    {
        m_bus.unregisterObject(kRoot, QDBusConnection::UnregisterTree);
        m_bus.unregisterService(kService);
        QDBusConnection::disconnectFromBus(m_name);
        m_thread.quit();
        m_thread.wait();
        delete m_object;
    }

    bool isRegistered() const { return m_registered; }

    // Sets up an object without telling anyone, as if it existed before the watch started.
    void preset(const QString& path, const Interfaces& interfaces)
    {
        QMutexLocker lock(&m_mutex);
        m_objects[path].insert(interfaces);
    }

    void add(const QString& path, const Interfaces& interfaces)
    {
        preset(path, interfaces);
        QDBusMessage sig = QDBusMessage::createSignal(kRoot, "org.freedesktop.DBus.ObjectManager", "InterfacesAdded");
        sig << QVariant::fromValue(QDBusObjectPath(path)) << QVariant::fromValue(interfaces);
        m_bus.send(sig);
    }

    void remove(const QString& path)
    {
        QStringList names;
        {
            QMutexLocker lock(&m_mutex);
            names = m_objects.value(path).keys();
            m_objects.remove(path);
        }
        QDBusMessage sig = QDBusMessage::createSignal(kRoot, "org.freedesktop.DBus.ObjectManager", "InterfacesRemoved");
        sig << QVariant::fromValue(QDBusObjectPath(path)) << names;
        m_bus.send(sig);
    }

    void setProperties(const QString& path, const QString& interface, const QVariantMap& changed)
    {
        {
            QMutexLocker lock(&m_mutex);
            QVariantMap& props = m_objects[path][interface];
            props.insert(changed);
        }
        QDBusMessage sig = QDBusMessage::createSignal(path, "org.freedesktop.DBus.Properties", "PropertiesChanged");
        sig << interface << QVariant::fromValue(changed) << QStringList();
        m_bus.send(sig);
    }

    // The objects a Mount was asked for, in order.
    QStringList mountCalls() const
    {
        QMutexLocker lock(&m_mutex);
        return m_mountCalls;
    }

    // The Unmount and PowerOff calls, in order, as "Unmount <object path>".
    QStringList ejectCalls() const
    {
        QMutexLocker lock(&m_mutex);
        return m_ejectCalls;
    }

    // Unmount of `path` answers DeviceBusy with UDisks2's message naming the holder (empty: no
    // longer busy).
    void setBusy(const QString& path, const QString& message)
    {
        QMutexLocker lock(&m_mutex);
        m_busy.insert(path, message);
    }

    // Mount answers "<root>/<label>"; the root is /media/test unless a test wants a real folder.
    void setMountRoot(const QString& root)
    {
        QMutexLocker lock(&m_mutex);
        m_mountRoot = root;
    }

private:
    static std::atomic<int>& counter()
    {
        static std::atomic<int> n { 0 };
        return n;
    }

    class Service : public QDBusVirtualObject {
    public:
        explicit Service(FakeUDisks2* owner)
            : m_owner(owner)
        {
        }
        QString introspect(const QString&) const override { return {}; }
        bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
        {
            return m_owner->handle(message, connection);
        }

    private:
        FakeUDisks2* m_owner;
    };

    bool handle(const QDBusMessage& message, const QDBusConnection& connection)
    {
        QDBusConnection bus(connection);
        if (message.interface() == "org.freedesktop.DBus.ObjectManager" && message.member() == "GetManagedObjects") {
            ManagedObjects objects;
            {
                QMutexLocker lock(&m_mutex);
                for (auto it = m_objects.cbegin(); it != m_objects.cend(); ++it)
                    objects.insert(QDBusObjectPath(it.key()), it.value());
            }
            bus.send(message.createReply(QVariant::fromValue(objects)));
            return true;
        }
        if (message.interface() == kFilesystem && message.member() == "Mount") {
            QString where;
            {
                QMutexLocker lock(&m_mutex);
                m_mountCalls.append(message.path());
                where = m_mountRoot + '/' + m_objects.value(message.path()).value(kBlock).value("IdLabel").toString();
            }
            // The real daemon answers first; the property change follows from its mount monitor.
            bus.send(message.createReply(where));
            setProperties(message.path(), kFilesystem, { { "MountPoints", mountPointsValue({ where }) } });
            return true;
        }
        if (message.interface() == kFilesystem && message.member() == "Unmount") {
            QString busy;
            {
                QMutexLocker lock(&m_mutex);
                m_ejectCalls.append("Unmount " + message.path());
                busy = m_busy.value(message.path());
            }
            if (!busy.isEmpty()) {
                bus.send(message.createErrorReply("org.freedesktop.UDisks2.Error.DeviceBusy", busy));
                return true;
            }
            bus.send(message.createReply());
            setProperties(message.path(), kFilesystem, { { "MountPoints", mountPointsValue({}) } });
            return true;
        }
        if (message.interface() == kDrive && message.member() == "PowerOff") {
            QStringList gone;
            {
                QMutexLocker lock(&m_mutex);
                m_ejectCalls.append("PowerOff " + message.path());
                for (auto it = m_objects.cbegin(); it != m_objects.cend(); ++it)
                    if (it.value().value(kBlock).value("Drive").value<QDBusObjectPath>().path() == message.path())
                        gone.append(it.key());
            }
            bus.send(message.createReply());
            // The drive leaves the bus with its blocks, as a powered-off USB device does.
            for (const QString& path : gone)
                remove(path);
            remove(message.path());
            return true;
        }
        bus.send(message.createErrorReply(QDBusError::UnknownMethod, "not served by the fake: " + message.member()));
        return true;
    }

    QString m_name;
    QDBusConnection m_bus;
    QThread m_thread;
    Service* m_object;
    QMap<QString, Interfaces> m_objects;
    bool m_registered = false;
    mutable QMutex m_mutex;
    QStringList m_mountCalls;
    QStringList m_ejectCalls;
    QMap<QString, QString> m_busy;
    QString m_mountRoot = QStringLiteral("/media/test");
};

} // namespace fakeudisks
