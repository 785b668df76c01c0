#pragma once

// A stand-in for the kernel's hidraw devices, built with umockdev: a sysfs tree shaped as the
// kernel makes it for a USB HID interface (usb_device -> usb_interface -> hid -> hidraw), a
// /dev node backed by a pseudo-terminal, an ioctl/write handler for that node, and uevents.
//
// Only works in a process that runs with libumockdev-preload (see HidapiLinkTest.cpp): the
// preload library diverts /sys, /dev, ioctl() and the uevent netlink socket into the testbed.
//
// What hidapi 0.13 reads, and therefore what each device gets:
// - hidraw/hidrawN: DEVNAME and "dev" (the node), SUBSYSTEM=hidraw;
// - its hid parent: the "uevent" attribute with HID_ID (bus 0003 = USB), HID_NAME, HID_UNIQ, and
//   "report_descriptor" (read to list usages);
// - the usb_device ancestor: "manufacturer" and "product" (the strings hidapi reports);
// - the usb_interface ancestor: "bInterfaceNumber".
// Opening the node costs one ioctl, HIDIOCGRDESCSIZE, which the handler answers.

#include <QByteArray>
#include <QList>
#include <QString>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <linux/hidraw.h>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/stat.h>

// GLib names a struct member `signals`, which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <umockdev.h>
#pragma pop_macro("signals")
#include <unistd.h>

namespace fakehidraw {

// A vendor-defined page with one 64-byte input and one 64-byte output report, no report IDs:
// the shape of the pedal's update interface.
inline QByteArray reportDescriptor()
{
    return QByteArray::fromHex("0600FF0901A101" // vendor page, application collection
                               "0901150026FF00750895408102" // 64 input bytes
                               "0901150026FF00750895409102" // 64 output bytes
                               "C0");
}

class Testbed {
public:
    Testbed()
        : m_bed(umockdev_testbed_new())
        , m_handler(umockdev_ioctl_base_new())
    {
        g_signal_connect(m_handler, "handle-ioctl", G_CALLBACK(&Testbed::onIoctl), this);
        g_signal_connect(m_handler, "handle-write", G_CALLBACK(&Testbed::onWrite), this);
    }
    ~Testbed()
    {
        g_object_unref(m_handler);
        g_object_unref(m_bed);
    }
    Testbed(const Testbed&) = delete;
    Testbed& operator=(const Testbed&) = delete;

    // Adds a USB HID interface whose USB device reports `manufacturer`, with its node at
    // /dev/hidraw<n>. Every device gets the same vendor and product id, so only the
    // manufacturer string can tell them apart. Returns the hidraw device's sysfs path.
    QString addDevice(int n, const QString& manufacturer)
    {
        const QString usb = QStringLiteral("/devices/pci0000:00/0000:00:14.0/usb1/1-%1").arg(n + 1);
        const QString intf = usb + QStringLiteral("/1-%1:1.0").arg(n + 1);
        const QString hid = intf + QStringLiteral("/0003:1209:0001.%1").arg(n + 1, 4, 10, QLatin1Char('0'));
        const QString raw = hid + QStringLiteral("/hidraw/hidraw%1").arg(n);
        QString d;
        d += QStringLiteral("P: %1\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n").arg(usb);
        d += QStringLiteral("A: manufacturer=%1\nA: product=Pedal\nA: idVendor=1209\nA: idProduct=0001\n\n")
                 .arg(manufacturer);
        d += QStringLiteral("P: %1\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nA: bInterfaceNumber=00\n\n").arg(intf);
        d += QStringLiteral("P: %1\nE: SUBSYSTEM=hid\nE: HID_ID=0003:00001209:00000001\n").arg(hid);
        d += QStringLiteral("E: HID_NAME=%1 Pedal\nE: HID_UNIQ=\nH: report_descriptor=%2\n\n")
                 .arg(manufacturer, QString::fromLatin1(reportDescriptor().toHex().toUpper()));
        d += QStringLiteral("P: %1\nN: hidraw%2\nE: SUBSYSTEM=hidraw\nE: DEVNAME=/dev/hidraw%2\nA: dev=243:%2\n")
                 .arg(raw)
                 .arg(n);
        GError* error = nullptr;
        if (!umockdev_testbed_add_from_string(m_bed, d.toUtf8().constData(), &error)) {
            qWarning("umockdev: %s", error->message);
            g_error_free(error);
            return {};
        }
        const QString node = QStringLiteral("/dev/hidraw%1").arg(n);
        if (!umockdev_testbed_attach_ioctl(m_bed, node.toUtf8().constData(), m_handler, &error)) {
            qWarning("umockdev: %s", error->message);
            g_error_free(error);
        }
        return QStringLiteral("/sys") + raw;
    }

    // Announces a device as udev would after the kernel added or removed it.
    void uevent(const QString& syspath, const char* action)
    {
        umockdev_testbed_uevent(m_bed, syspath.toUtf8().constData(), action);
    }
    void remove(const QString& syspath) { umockdev_testbed_remove_device(m_bed, syspath.toUtf8().constData()); }

    // The pedal sends an input report: it becomes readable on the node.
    bool sendInput(int n, const QByteArray& report)
    {
        const int fd = umockdev_testbed_get_dev_fd(m_bed, QStringLiteral("/dev/hidraw%1").arg(n).toUtf8().constData());
        return fd >= 0 && ::write(fd, report.constData(), static_cast<size_t>(report.size())) == report.size();
    }

    // Takes every permission away from the node of /dev/hidraw<n> (the pseudo-terminal behind
    // it), as a node without the udev rule has none for the user; and gives them back.
    bool lockNode(int n) { return chmodNode(n, 0); }
    bool unlockNode(int n) { return chmodNode(n, 0600); }

    // Every write the nodes received, in order.
    QList<QByteArray> writes() const
    {
        std::lock_guard lock(m_mutex);
        return m_writes;
    }
    int ioctls() const
    {
        std::lock_guard lock(m_mutex);
        return m_ioctls;
    }

private:
    bool chmodNode(int n, mode_t mode)
    {
        gchar* root = umockdev_testbed_get_root_dir(m_bed);
        const QByteArray node = QByteArray(root) + "/dev/hidraw" + QByteArray::number(n);
        g_free(root);
        char target[PATH_MAX];
        return ::realpath(node.constData(), target) && ::chmod(target, mode) == 0;
    }

    // Called on umockdev's worker thread.
    static gboolean onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self)
    {
        auto* bed = static_cast<Testbed*>(self);
        {
            std::lock_guard lock(bed->m_mutex);
            ++bed->m_ioctls;
        }
        if (umockdev_ioctl_client_get_request(client) == HIDIOCGRDESCSIZE) {
            GError* error = nullptr;
            UMockdevIoctlData* size
                = umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(int), &error);
            if (!size) {
                g_error_free(error);
                umockdev_ioctl_client_complete(client, -1, EFAULT);
                return TRUE;
            }
            const int value = static_cast<int>(reportDescriptor().size());
            std::memcpy(size->data, &value, sizeof value);
            umockdev_ioctl_client_complete(client, 0, 0);
            return TRUE;
        }
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
        return TRUE;
    }
    static gboolean onWrite(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self)
    {
        auto* bed = static_cast<Testbed*>(self);
        UMockdevIoctlData* data = umockdev_ioctl_client_get_arg(client);
        {
            std::lock_guard lock(bed->m_mutex);
            bed->m_writes.append(QByteArray(reinterpret_cast<const char*>(data->data), data->data_len));
        }
        umockdev_ioctl_client_complete(client, data->data_len, 0);
        return TRUE;
    }

    UMockdevTestbed* m_bed;
    UMockdevIoctlBase* m_handler;
    mutable std::mutex m_mutex;
    QList<QByteArray> m_writes;
    int m_ioctls = 0;
};

} // namespace fakehidraw
