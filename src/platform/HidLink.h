#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

// One HID interface whose manufacturer string matched. `path` identifies it for as long as it
// stays attached (a hidraw node such as /dev/hidraw3, or a simulator name).
struct HidDevice {
    QString path;
    QString manufacturer;
    // Empty when the interface could be opened; otherwise why not, in words a user can act on
    // (for a hidraw node without permission: what is missing and how to fix it).
    QString openError;
};
Q_DECLARE_METATYPE(HidDevice)

// The operating system's HID service, reduced to what the pedal's update exchange needs:
// devices matched by their manufacturer string alone (no vendor or product id), arrival and
// removal, every 64-byte input report, and a synchronous 64-byte output report with report ID 0.
//
// Contract shared by every backend:
// - start() begins matching. Devices already attached are reported through deviceArrived from
//   the event loop after start() returns, never from inside it, so a caller that connects its
//   slots before or right after start() sees every device.
// - Every signal is emitted on the thread that owns the link (the main thread), one at a time.
// - inputReport always carries exactly ReportSize bytes (a shorter report is zero-padded).
// - sendReport() is synchronous: true once the whole report went out, false when the device
//   is gone or refused it. It never blocks for longer than the system's own write does.
// - A device that arrived but cannot be opened is still reported, with openError set; it
//   receives no input reports and every send to it fails.
class HidLink : public QObject {
    Q_OBJECT
public:
    static constexpr int ReportSize = 64;
    using QObject::QObject;
    ~HidLink() override = default;

    // Starts matching devices whose manufacturer string equals `manufacturer` exactly (case
    // and every character). Returns false when the HID service cannot be used at all; the link
    // then never reports a device and every send fails.
    virtual bool start(const QString& manufacturer) = 0;

    // Sends `report` (at most ReportSize bytes, zero-padded to ReportSize) as an output report
    // with report ID 0 to the device at `path`.
    virtual bool sendReport(const QString& path, const QByteArray& report) = 0;

    // The matching devices attached now, in order of arrival.
    virtual QList<HidDevice> devices() const = 0;

    // The file through which every process of this user that reaches the device at `path`
    // agrees that only one of them updates its firmware at a time. Empty when no other process
    // can reach that device (a pedal that lives only in this process).
    virtual QString updateLockPath(const QString& path) const
    {
        Q_UNUSED(path);
        return {};
    }

signals:
    void deviceArrived(const HidDevice& device);
    void deviceRemoved(const HidDevice& device);
    void inputReport(const QString& path, const QByteArray& report);
};
