/*
 * Keeps a list of the attached HID nodes of one manufacturer and exchanges reports with them.
 * start() sets up a udev monitor and queues the first scan; later udev events and read failures
 * lead to further scans, which compare hidapi's listing with m_entries and announce the
 * differences. Each node that opens gets its own reader thread, which posts reports back to the
 * link's thread as queued calls, so m_entries is touched and signals are emitted only there. Those
 * calls carry an entry's serial, not a pointer, because the entry may be gone when they run.
 */
#include "HidapiLink.h"

#include "platform/Logging.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <hidapi/hidapi.h>
#include <libudev.h>
#include <thread>
#include <unistd.h>

namespace {

QString fromWide(const wchar_t* s)
{
    return s ? QString::fromWCharArray(s) : QString();
}

// A matching interface as hidapi lists it.
struct Found {
    QString path;
    QString manufacturer;
};

// Vendor and product 0 match every device, so the manufacturer text is the only filter. The
// strings are copied into Found before the listing is freed.
QList<Found> enumerateMatching(const QString& manufacturer)
{
    QList<Found> out;
    hid_device_info* list = hid_enumerate(0, 0);
    QSet<QString> seen;
    for (const hid_device_info* d = list; d; d = d->next) {
        if (!d->path || !HidapiLink::manufacturerMatches(d->manufacturer_string, manufacturer))
            continue;
        // hidapi lists one entry per top-level usage of a node; the node is what we open.
        const QString path = QFile::decodeName(d->path);
        if (seen.contains(path))
            continue;
        seen.insert(path);
        out.append({ path, fromWide(d->manufacturer_string) });
    }
    hid_free_enumeration(list);
    return out;
}

// Opens `path` through hidapi. On failure `error` says why in words a user can act on: hidapi
// only keeps a text, so the reason is learnt again from a plain open() of the node.
hid_device* openNode(const QString& path, QString& error)
{
    const QByteArray native = QFile::encodeName(path);
    if (hid_device* h = hid_open_path(native.constData()))
        return h;
    // Fetched before anything else is tried, so that it still describes the failed
    // hid_open_path().
    const QString hidText = fromWide(hid_error(nullptr));
    const int fd = ::open(native.constData(), O_RDWR | O_CLOEXEC);
    const int err = errno;
    if (fd >= 0) {
        ::close(fd);
        // The node itself opens, so access is not the problem and hidapi's own text is the best
        // reason there is.
        error = QStringLiteral("%1 cannot be used as a HID device: %2").arg(path, hidText);
    } else if (err == EACCES || err == EPERM) {
        error = HidapiLink::permissionMessage(path);
    } else {
        error = QStringLiteral("%1 cannot be opened: %2").arg(path, QString::fromLocal8Bit(std::strerror(err)));
    }
    return nullptr;
}

} // namespace

// One attached node. An entry that could not be opened stays in the list with both handles null
// and openError set, so devices() can still report it. Entries are held by pointer because the
// reader thread keeps the address of `stop`, which must not move when the list grows.
struct HidapiLink::Entry {
    QString path;
    QString manufacturer;
    QString openError;
    // Unique to this attachment, where a path is not: a device plugged in again can get the same
    // node name.
    quint64 serial = 0;
    hid_device* writer = nullptr; // used by the link's thread only
    hid_device* reader = nullptr; // used by the reader thread only, closed after it joined
    std::atomic<bool> stop { false };
    std::thread thread;

    HidDevice device() const { return { path, manufacturer, openError }; }

    // Blocks until the thread has left its current read, which can take up to ReadTimeoutMs on an
    // idle device. It must not run on the reader thread, which would then wait for itself.
    void halt()
    {
        stop.store(true);
        if (thread.joinable())
            thread.join();
    }
    void close()
    {
        // The thread may be inside a read on `reader`, so it has to be joined before the handle is
        // closed.
        halt();
        if (reader)
            hid_close(reader);
        if (writer)
            hid_close(writer);
        // Cleared so that a second close() does nothing.
        reader = writer = nullptr;
    }
};

HidapiLink::HidapiLink(QObject* parent)
    : HidLink(parent)
{
}

HidapiLink::~HidapiLink()
{
    // Ask every reader to stop first, so that they wind down in parallel.
    for (auto& e : m_entries)
        e->stop.store(true);
    for (auto& e : m_entries)
        e->close();
    m_entries.clear();
    // The notifier watches the monitor's descriptor, so it goes before the monitor that owns it.
    delete m_notifier;
    m_notifier = nullptr;
    if (m_monitor)
        udev_monitor_unref(m_monitor);
    if (m_udev)
        udev_unref(m_udev);
}

// An exact, case-sensitive comparison; a device that reports no manufacturer never matches.
bool HidapiLink::manufacturerMatches(const wchar_t* reported, const QString& wanted)
{
    return reported && fromWide(reported) == wanted;
}

// Brings a report to exactly ReportSize bytes: a shorter one is filled up with zeros, a longer one
// is cut. sendReport() turns longer ones away before they get here.
QByteArray HidapiLink::padReport(const QByteArray& report)
{
    QByteArray out = report.left(ReportSize);
    if (out.size() < ReportSize)
        out.append(ReportSize - out.size(), '\0');
    return out;
}

// hidapi expects the report ID as the first byte, and 0 stands for a device that does not number
// its reports. The frame is therefore ReportSize + 1 bytes long.
QByteArray HidapiLink::outputFrame(const QByteArray& report)
{
    return QByteArray(1, '\0') + padReport(report);
}

QString HidapiLink::permissionMessage(const QString& path)
{
    return QStringLiteral("No permission to open the pedal's HID interface %1. The udev rule %2 gives it: "
                          "Brumo's package installs it in %3, ./run.sh as %4. Once it is installed, unplug the "
                          "pedal and plug it in again.")
        .arg(path, QFileInfo(UdevRulePath).fileName(), PackageUdevRuleDir, UdevRulePath);
}

bool HidapiLink::start(const QString& manufacturer)
{
    // A repeated call changes nothing, not even the manufacturer; it only tells whether the first
    // one got as far as libudev.
    if (m_started)
        return m_udev != nullptr;
    m_started = true;
    m_manufacturer = manufacturer;
    if (hid_init() != 0) {
        m_error = QStringLiteral("hidapi cannot start: %1").arg(fromWide(hid_error(nullptr)));
        qCWarning(lcHid).noquote() << m_error;
        return false;
    }
    m_udev = udev_new();
    if (!m_udev) {
        m_error = QStringLiteral("libudev cannot start: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        qCWarning(lcHid).noquote() << m_error;
        return false;
    }
    // The "udev" source delivers events after the rules have run, so a new node already has its
    // final permissions when it is scanned. Listening begins before the first scan, so a device
    // plugged in between the two is not missed.
    m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
    if (m_monitor && udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "hidraw", nullptr) >= 0
        && udev_monitor_enable_receiving(m_monitor) >= 0) {
        m_notifier = new QSocketNotifier(udev_monitor_get_fd(m_monitor), QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &HidapiLink::onUdevReadable);
    } else {
        // Devices present now are still found; only plugging and unplugging go unnoticed.
        m_error = QStringLiteral("HID devices plugged in or out will not be noticed: no udev monitor");
        qCWarning(lcHid).noquote() << m_error;
        if (m_monitor)
            udev_monitor_unref(m_monitor);
        m_monitor = nullptr;
    }
    // Queued, so that deviceArrived is not emitted before start() has returned; it needs a running
    // event loop.
    QMetaObject::invokeMethod(this, &HidapiLink::rescan, Qt::QueuedConnection);
    return true;
}

void HidapiLink::onUdevReadable()
{
    bool needScan = false;
    // Takes every waiting event, so that a burst of them ends in one scan at most.
    while (udev_device* dev = udev_monitor_receive_device(m_monitor)) {
        // An event that comes in during a scan makes that scan's listing out of date.
        m_scanAgain |= m_scanning;
        const char* action = udev_device_get_action(dev);
        const char* node = udev_device_get_devnode(dev);
        if (action && std::strcmp(action, "remove") == 0) {
            if (node)
                removeDevice(QFile::decodeName(node));
        } else if (action && std::strcmp(action, "change") == 0 && node) {
            // A node's access can change while it stays attached (the udev rule was just installed
            // and applied): one that could not be opened is announced again once it can.
            needScan |= retryRefused(QFile::decodeName(node));
        } else {
            needScan = true;
        }
        udev_device_unref(dev);
    }
    if (needScan)
        rescan();
}

void HidapiLink::rescan()
{
    // A slot of deviceArrived or deviceRemoved may run a nested event loop (a modal message box),
    // in which udev events and further scans arrive: the outer scan then starts over from a fresh
    // listing instead of acting on its stale one.
    if (m_scanning) {
        m_scanAgain = true;
        return;
    }
    m_scanning = true;
    do {
        // Cleared before the listing is taken, so that a request made while scanOnce() runs is
        // kept for another round.
        m_scanAgain = false;
        scanOnce();
    } while (m_scanAgain);
    m_scanning = false;
}

void HidapiLink::scanOnce()
{
    const QList<Found> found = enumerateMatching(m_manufacturer);
    QSet<QString> present;
    for (const Found& f : found)
        present.insert(f.path);
    // Paths are collected first because removeDevice() changes m_entries, and so may the slots it
    // calls.
    QStringList gone;
    for (const auto& e : m_entries)
        if (!present.contains(e->path))
            gone.append(e->path);
    for (const QString& path : gone) {
        // The slot of the previous signal let new events in, so the rest of this listing may be
        // wrong; rescan() takes a new one.
        if (m_scanAgain)
            return;
        removeDevice(path);
    }
    for (const Found& f : found) {
        if (m_scanAgain)
            return;
        // A node that could not be opened counts as known too, so plain scans do not announce it
        // again; retryRefused() is its way back.
        const bool known
            = std::any_of(m_entries.begin(), m_entries.end(), [&](const auto& e) { return e->path == f.path; });
        if (!known)
            addDevice(f.path, f.manufacturer);
    }
}

void HidapiLink::addDevice(const QString& path, const QString& manufacturer)
{
    auto entry = std::make_unique<Entry>();
    entry->path = path;
    entry->manufacturer = manufacturer;
    entry->serial = m_nextSerial++;
    // The node is opened twice so that writing and the blocking read each have a handle of their
    // own and no hidapi handle is shared between threads.
    entry->writer = openNode(path, entry->openError);
    if (entry->writer)
        entry->reader = openNode(path, entry->openError);
    // An entry has both handles or neither. The error text of the failed second open stays in
    // openError.
    if (entry->writer && !entry->reader) {
        hid_close(entry->writer);
        entry->writer = nullptr;
    }
    if (entry->reader) {
        // The thread gets copies of what it needs; of the entry itself it touches only `stop`,
        // which outlives it because close() joins first.
        hid_device* handle = entry->reader;
        std::atomic<bool>* stop = &entry->stop;
        const quint64 serial = entry->serial;
        const ReadFunction read = m_read ? m_read : ReadFunction(hid_read_timeout);
        entry->thread = std::thread([this, handle, stop, serial, path, read] {
            unsigned char buf[ReportSize];
            while (!stop->load()) {
                // The timeout is what lets an idle reader notice `stop`: a result of 0 means no
                // data yet, and the loop tests the flag again.
                const int n = read(handle, buf, sizeof buf, ReadTimeoutMs);
                if (n == 0)
                    continue;
                if (n < 0) {
                    qCDebug(lcHid).noquote() << "reading" << path << "ended:" << fromWide(hid_error(handle));
                    // Queued because readerFailed() may remove the entry, which joins this very
                    // thread.
                    QMetaObject::invokeMethod(
                        this, [this, serial] { readerFailed(serial); }, Qt::QueuedConnection);
                    break;
                }
                // Copied out of `buf`, which the next read overwrites before the queued call may
                // have run.
                const QByteArray report = padReport(QByteArray(reinterpret_cast<const char*>(buf), n));
                QMetaObject::invokeMethod(
                    this, [this, serial, report] { deliver(serial, report); }, Qt::QueuedConnection);
            }
        });
    } else {
        qCWarning(lcHid).noquote() << entry->openError;
    }
    // Taken before the entry is moved into the list, and used for the signal because a slot may
    // cause that entry to be removed.
    const HidDevice device = entry->device();
    m_entries.push_back(std::move(entry));
    qCDebug(lcHid).noquote() << "arrived" << path << "-" << m_entries.size() << "matching device(s) held";
    emit deviceArrived(device);
}

void HidapiLink::removeDevice(const QString& path)
{
    const auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const auto& e) { return e->path == path; });
    if (it == m_entries.end())
        return;
    // Out of the list before it is closed and announced, so a slot that calls devices() or
    // sendReport() no longer finds it. Reports still queued for it are dropped by deliver(), as
    // their serial is unknown by then.
    std::unique_ptr<Entry> entry = std::move(*it);
    m_entries.erase(it);
    entry->close();
    qCDebug(lcHid).noquote() << "removed" << path << "-" << m_entries.size() << "matching device(s) held";
    emit deviceRemoved(entry->device());
}

bool HidapiLink::retryRefused(const QString& path)
{
    const auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const auto& e) { return e->path == path; });
    // Only an entry without handles is retried; a "change" event on a working device must not
    // interrupt it.
    if (it == m_entries.end() || (*it)->writer)
        return false;
    QString error;
    hid_device* probe = openNode(path, error);
    if (!probe)
        return false;
    hid_close(probe);
    // Announces the refused entry as gone; returning true asks the caller for the scan that adds
    // it again, now opened.
    removeDevice(path);
    return true;
}

void HidapiLink::readerFailed(quint64 serial)
{
    const auto alive = [&] {
        return std::any_of(m_entries.begin(), m_entries.end(), [&](const auto& e) { return e->serial == serial; });
    };
    // Usually the device was unplugged and udev's removal is on its way; a scan also notices it
    // where no udev daemon sends one.
    rescan();
    // The scan found the node gone and has already removed the entry.
    if (!alive())
        return;
    const auto it
        = std::find_if(m_entries.begin(), m_entries.end(), [&](const auto& e) { return e->serial == serial; });
    const QString path = (*it)->path;
    qCInfo(lcHid).noquote() << "reading" << path << "failed while it is still attached: opening it again";
    removeDevice(path);
    // The pause keeps a device whose reads fail at once from being closed and opened in a tight
    // loop.
    QTimer::singleShot(ReopenDelayMs, this, &HidapiLink::rescan);
}

// If serial 4 was unplugged and came back on the same path as serial 5, a late report of 4 matches
// no entry and is dropped instead of passing for one of the new device.
void HidapiLink::deliver(quint64 serial, const QByteArray& report)
{
    for (const auto& e : m_entries) {
        if (e->serial == serial) {
            emit inputReport(e->path, report);
            // Leaves at once: a slot may have changed m_entries, so the loop must not go on.
            return;
        }
    }
}

bool HidapiLink::sendReport(const QString& path, const QByteArray& report)
{
    const auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const auto& e) { return e->path == path; });
    if (it == m_entries.end() || !(*it)->writer)
        return false;
    if (report.size() > ReportSize) {
        // Cutting it would send the pedal something else than was asked for.
        qCWarning(lcHid).noquote() << "not sending a report of" << report.size() << "bytes to" << path
                                   << "- reports hold" << ReportSize;
        return false;
    }
    const QByteArray frame = outputFrame(report);
    const int n = hid_write(
        (*it)->writer, reinterpret_cast<const unsigned char*>(frame.constData()), static_cast<size_t>(frame.size()));
    // The count includes the leading report ID, so a complete write returns ReportSize + 1.
    if (n != frame.size()) {
        qCWarning(lcHid).noquote() << "writing to" << path << "failed:"
                                   << (n < 0 ? fromWide(hid_error((*it)->writer)) : QStringLiteral("short write"));
        return false;
    }
    return true;
}

QList<HidDevice> HidapiLink::devices() const
{
    QList<HidDevice> out;
    for (const auto& e : m_entries)
        out.append(e->device());
    return out;
}

QString HidapiLink::updateLockPath(const QString& path) const
{
    // /dev/hidraw3 gives pedal-update-hidraw3.lock. Remaining slashes become underscores, so the
    // result is a single file name in the cache folder.
    QString name = path;
    if (name.startsWith(QLatin1String("/dev/")))
        name.remove(0, 5);
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/pedal-update-") + name
        + QStringLiteral(".lock");
}

// A one-time look that needs no link, thread or udev monitor. Each node is opened and closed again
// just to learn whether it can be used, and one that cannot is still listed, with its openError.
QList<HidDevice> HidapiLink::attached(const QString& manufacturer)
{
    QList<HidDevice> out;
    // A hidapi that cannot start gives the same empty list as no device at all.
    if (hid_init() != 0)
        return out;
    for (const Found& f : enumerateMatching(manufacturer)) {
        HidDevice device { f.path, f.manufacturer, {} };
        if (hid_device* h = openNode(f.path, device.openError))
            hid_close(h);
        else
            qCWarning(lcHid).noquote() << device.openError;
        out.append(device);
    }
    return out;
}

QString HidapiLink::libraryVersion()
{
    return QStringLiteral("hidapi %1").arg(QString::fromLatin1(hid_version_str()));
}

QString HidapiLink::udevVersion()
{
    // Fixed when the program is built, whereas libraryVersion() asks the hidapi library in use.
    return QStringLiteral("libudev %1").arg(QStringLiteral(BRUMO_UDEV_VERSION));
}
