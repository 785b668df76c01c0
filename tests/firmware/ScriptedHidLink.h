#pragma once

#include "formats/PedalIdentity.h"
#include "platform/HidLink.h"

// A HID service the test plays: it records every output report and the test emits arrivals,
// removals and input reports itself, byte for byte.
class ScriptedHidLink : public HidLink {
public:
    using HidLink::HidLink;
    bool start(const QString& manufacturer) override
    {
        matching = manufacturer;
        return true;
    }
    bool sendReport(const QString& path, const QByteArray& report) override
    {
        sent.append({ path, report });
        return !refuse;
    }
    QList<HidDevice> devices() const override { return attached; }

    void arrive(const QString& path)
    {
        const HidDevice d { path, PedalIdentity::kHidManufacturer, QString() };
        attached.append(d);
        emit deviceArrived(d);
    }
    void leave(const QString& path)
    {
        const HidDevice d { path, PedalIdentity::kHidManufacturer, QString() };
        attached.removeIf([&](const HidDevice& a) { return a.path == path; });
        emit deviceRemoved(d);
    }
    // The pedal's reply: a 64-byte report that starts with `hex` (the rest zero).
    void reply(const char* hex, const QString& path = QStringLiteral("pedal"))
    {
        QByteArray r = QByteArray::fromHex(hex);
        r.append(QByteArray(ReportSize - r.size(), '\0'));
        emit inputReport(path, r);
    }
    // The frames sent so far (the report up to its frame's end), and forgets them.
    QList<QByteArray> takeFrames()
    {
        QList<QByteArray> frames;
        for (const auto& s : sent) {
            const int n = static_cast<unsigned char>(s.second.at(3));
            frames.append(s.second.left(6 + n));
        }
        sent.clear();
        return frames;
    }

    QString matching;
    QList<HidDevice> attached;
    QList<QPair<QString, QByteArray>> sent;
    bool refuse = false;
};
