// The update exchange's reply handler: any sequence of 64-byte reports a pedal (or a device
// that claims to be one) may send, mixed with removals and arrivals, against a stored payload.
// Whatever arrives, the host sends only well-formed frames, and every data frame carries an
// index inside the packet list and exactly that packet's bytes.
#include "FuzzSupport.h"
#include "device/ConnectionState.h"
#include "firmware/FirmwareExchange.h"
#include "formats/FirmwareFrames.h"
#include "formats/PedalIdentity.h"
#include "platform/HidLink.h"

#include <cstdint>

namespace {

// A link with one device that takes every report and remembers it.
class RecordingLink : public HidLink {
public:
    bool start(const QString&) override { return true; }
    bool sendReport(const QString&, const QByteArray& report) override
    {
        sent.append(report);
        return true;
    }
    QList<HidDevice> devices() const override { return { device }; }

    const HidDevice device { QStringLiteral("fuzz/hid"), PedalIdentity::kHidManufacturer, {} };
    QList<QByteArray> sent;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::quiet();
    return 0;
}

// Input: two bytes of payload length (at most 4 KiB), the payload, then records of one control
// byte and, for a report, 64 bytes: control 0 removes the device, 1 brings it back, anything
// else delivers the report.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using fuzzsupport::check;
    if (size < 2)
        return 0;
    const qsizetype length = ((data[0] | (data[1] << 8)) % 4097);
    std::size_t at = 2;
    const qsizetype available = static_cast<qsizetype>(size - at);
    const QByteArray payload(reinterpret_cast<const char*>(data + at), std::min(length, available));
    at += static_cast<std::size_t>(payload.size());

    RecordingLink link;
    ConnectionState state;
    FirmwareExchange exchange(link, state);
    exchange.deviceArrived(link.device);
    exchange.setUpdataWFBin(payload);
    const QList<QByteArray> packets = FirmwareFrames::packetise(payload);

    while (at < size) {
        const std::uint8_t control = data[at++];
        if (control == 0) {
            exchange.deviceRemoved(link.device);
            continue;
        }
        if (control == 1) {
            exchange.deviceArrived(link.device);
            continue;
        }
        const std::size_t n = std::min<std::size_t>(FirmwareFrames::kReportSize, size - at);
        QByteArray report(reinterpret_cast<const char*>(data + at), static_cast<qsizetype>(n));
        report.resize(FirmwareFrames::kReportSize, '\0');
        at += n;
        exchange.handleInputReport(report);
        check(exchange.getnowNum() >= 0 && exchange.getnowNum() <= exchange.packetTotal(), "cursor within the list");
    }

    for (const QByteArray& report : link.sent) {
        check(report.size() == FirmwareFrames::kReportSize, "every report is 64 bytes");
        if (const auto packet = FirmwareFrames::readData(report)) {
            check(packet->index < packets.size(), "a data frame's index lies in the packet list");
            check(packets.at(packet->index).mid(2) == packet->bytes, "a data frame carries its packet's bytes");
        } else {
            check(FirmwareFrames::readCommand(report).has_value(), "every other report is a command frame");
        }
    }
    return 0;
}
