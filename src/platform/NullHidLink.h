#pragma once

#include "HidLink.h"

// A HID service that cannot be used: it never reports a device and every send fails. Stands
// in where no HID backend is available.
class NullHidLink : public HidLink {
    Q_OBJECT
public:
    using HidLink::HidLink;
    bool start(const QString&) override { return false; }
    bool sendReport(const QString&, const QByteArray&) override { return false; }
    QList<HidDevice> devices() const override { return {}; }
};
