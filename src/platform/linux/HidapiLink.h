#pragma once

#include "platform/HidLink.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class QSocketNotifier;
struct hid_device_;
struct udev;
struct udev_monitor;

// The pedal's HID interface on Linux: hidapi on hidraw for enumeration, reads and writes, and a
// libudev monitor on the "hidraw" subsystem for arrival and removal (no polling).
//
// Guarantees beyond the HidLink contract:
// - A device is matched when hidapi reports a manufacturer string equal to the wanted one in every
//   character (hidapi takes it from the USB device's "manufacturer" sysfs attribute).
// - Each opened device has its own reader thread with its own handle; it hands every input report
//   to the link's thread through a queued call. Reports still in flight when the device leaves
//   are dropped, so no inputReport follows deviceRemoved for the same arrival.
// - Writes go through a second handle that only the link's thread uses: hidapi keeps a per-handle
//   error string that two threads must not touch at once.
// - A reader whose read fails while its node is still listed (no unplug: an I/O error, a
//   driver reset) does not leave the device listed and deaf: it is reported removed, so that
//   an update in progress resets as on an unplug, and opened afresh ReopenDelayMs later, with a
//   new arrival.
// - Destroying the link stops and joins every reader thread (within one read timeout) and
//   closes every handle; nothing is emitted from the destructor.
// - A hidraw node that exists but may not be opened (EACCES/EPERM) is reported with an openError
//   that names the missing permission and the udev rule that grants it; the same text goes to
//   the brumo.hid log. When udev later announces a change of that node and it can now be opened
//   (the rule was installed and applied), it is reported removed and arrived again, usable.
class HidapiLink : public HidLink {
    Q_OBJECT
public:
    // Where ./run.sh installs the rule that gives the local desktop user the pedal's node.
    static inline const QString UdevRulePath = QStringLiteral("/etc/udev/rules.d/70-brumo-pedal.rules");
    // Where the package puts the same rule (cmake/BrumoInstall.cmake).
    static inline const QString PackageUdevRuleDir = QStringLiteral("/usr/lib/udev/rules.d");
    // How long a reader waits for a report before it looks at its stop flag again.
    static constexpr int ReadTimeoutMs = 50;
    // How long a device whose reader failed stays away before it is opened again.
    static constexpr int ReopenDelayMs = 500;

    // What the reader threads read with: hid_read_timeout unless a test makes reads fail where
    // no test can make the kernel fail them. Applies to devices opened after the call.
    using ReadFunction = std::function<int(hid_device_* device, unsigned char* data, size_t length, int timeoutMs)>;
    void setReadFunction(ReadFunction read) { m_read = std::move(read); }

    explicit HidapiLink(QObject* parent = nullptr);
    ~HidapiLink() override;

    bool start(const QString& manufacturer) override;
    bool sendReport(const QString& path, const QByteArray& report) override;
    QList<HidDevice> devices() const override;
    // In the user's cache folder, named after the node: processes that reach the same node
    // derive the same file.
    QString updateLockPath(const QString& path) const override;

    // Why start() returned false, or why hot-plug is not watched; empty when all is well.
    const QString& errorString() const { return m_error; }

    // The matching interfaces attached now, each opened once and closed again to learn whether it
    // can be used (openError says why not). For one-shot tools such as `brumoctl devices`, which
    // have no event loop to wait on; needs no start().
    static QList<HidDevice> attached(const QString& manufacturer);
    // "hidapi 0.13.1": the library this backend runs on, for the About box.
    static QString libraryVersion();
    // "libudev 252": the device monitor's library, which tells its version only to the build.
    static QString udevVersion();

    // Exact comparison of a manufacturer string as hidapi reports it (wide characters, may be
    // null) with the wanted one.
    static bool manufacturerMatches(const wchar_t* reported, const QString& wanted);
    // `report` cut or zero-padded to ReportSize bytes.
    static QByteArray padReport(const QByteArray& report);
    // The bytes handed to hid_write for `report` (at most ReportSize bytes; sendReport refuses
    // longer ones): report ID 0, then the zero-padded 64-byte report.
    static QByteArray outputFrame(const QByteArray& report);
    // What a user reads when the node at `path` exists but may not be opened.
    static QString permissionMessage(const QString& path);

private:
    struct Entry;

    void rescan();
    void scanOnce();
    void onUdevReadable();
    void addDevice(const QString& path, const QString& manufacturer);
    void removeDevice(const QString& path);
    // Whether the device at `path`, known but refused so far, can now be opened; if so it is
    // reported removed so that the next scan announces it afresh.
    bool retryRefused(const QString& path);
    void deliver(quint64 serial, const QByteArray& report);
    void readerFailed(quint64 serial);

    QString m_manufacturer;
    QString m_error;
    bool m_started = false;
    udev* m_udev = nullptr;
    udev_monitor* m_monitor = nullptr;
    QSocketNotifier* m_notifier = nullptr;
    std::vector<std::unique_ptr<Entry>> m_entries; // in order of arrival
    quint64 m_nextSerial = 1;
    bool m_scanning = false;
    bool m_scanAgain = false;
    ReadFunction m_read;
};
