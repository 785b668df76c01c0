/*
 * Opens the pedal's HID interface for a command. The exchange is attached before the link starts,
 * so that arrivals during the start are not missed, while a local list keeps the same arrivals.
 * Afterwards the list is matched with the exchange's current device to tell a usable interface
 * from one that failed to open.
 */
#include "CliHid.h"

#include "firmware/UsbHID.h"
#include "formats/PedalIdentity.h"
#include "wiring/Backends.h"

#include <QEventLoop>
#include <QTimer>

namespace cli {

namespace {
    // The system reports attached interfaces as soon as the event loop runs; this is a margin.
    constexpr int kArrivalTimeoutMs = 2000;
} // namespace

bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    poll.start(5);
    limit.start(timeoutMs);
    loop.exec();
    // Asked again rather than inferred from which timer fired, so a condition met between the last
    // 5 ms poll and the limit still counts.
    return done();
}

std::unique_ptr<HidLink> makeHidLink(const Context& ctx)
{
    return Backends::hidLink(ctx.demo);
}

std::unique_ptr<PedalHid> connectPedalHid(const Context& ctx, const QString& causeEnd)
{
    auto hid = std::make_unique<PedalHid>();
    hid->link = makeHidLink(ctx);
    hid->exchange = std::make_unique<FirmwareExchange>(*hid->link, hid->state);
    hid->exchange->attachDirectly();
    QList<HidDevice> arrived;
    {
        // Context object of the connection: its end at the close of the block disconnects the
        // lambda, which writes to a local list and must not run once this function has returned.
        QObject capture;
        QObject::connect(
            hid->link.get(), &HidLink::deviceArrived, &capture, [&arrived](const HidDevice& d) { arrived.append(d); });
        if (!hid->link->start(PedalIdentity::kHidManufacturer)) {
            err(QStringLiteral("Please connect your Brumo+."));
            return nullptr;
        }
        waitFor([&] { return !arrived.isEmpty(); }, kArrivalTimeoutMs);
    }
    if (!hid->exchange->getDeviceRef()) {
        err(QStringLiteral("Please connect your Brumo+."));
        return nullptr;
    }
    // The current interface is the one that arrived last.
    for (const HidDevice& d : arrived) {
        if (d.path == *hid->exchange->getDeviceRef() && !d.openError.isEmpty()) {
            err(UsbHID::kReconnectMessage);
            err(causeEnd.isEmpty() ? d.openError : d.openError + QLatin1Char(' ') + causeEnd);
            return nullptr;
        }
    }
    return hid;
}

} // namespace cli
