// A 1 MiB firmware payload sent to the simulated pedal, which answers at once: how much time
// the host spends per packet, against the 2 ms per packet (one report each way at 1 ms) that a
// full-speed pedal needs.
//
//   bench_firmware [ROUNDS] [PAYLOAD_BYTES]
//
// Host time per packet is the time inside the exchange's reply handling (reading the ack,
// building and sending the next data frame, posting progress) less the time the simulated
// pedal spends taking the frame it is handed. Whole time per packet adds the pedal and the
// event loop's delivery of its answer.

#include "device/ConnectionState.h"
#include "firmware/FirmwareExchange.h"
#include "firmware/FirmwareUpdater.h"
#include "formats/PedalIdentity.h"
#include "platform/Logging.h"
#include "platform/sim/SimHidPedal.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Hands everything to the simulated pedal and times what the pedal does with each report.
class TimedLink : public HidLink {
public:
    explicit TimedLink(SimHidPedal& pedal)
        : m_pedal(pedal)
    {
        connect(&pedal, &HidLink::deviceArrived, this, &HidLink::deviceArrived);
        connect(&pedal, &HidLink::deviceRemoved, this, &HidLink::deviceRemoved);
        connect(&pedal, &HidLink::inputReport, this, &HidLink::inputReport);
    }
    bool start(const QString& manufacturer) override { return m_pedal.start(manufacturer); }
    bool sendReport(const QString& path, const QByteArray& report) override
    {
        m_clock.start();
        const bool ok = m_pedal.sendReport(path, report);
        pedalNs += m_clock.nsecsElapsed();
        return ok;
    }
    QList<HidDevice> devices() const override { return m_pedal.devices(); }

    qint64 pedalNs = 0;

private:
    SimHidPedal& m_pedal;
    QElapsedTimer m_clock;
};

struct Round {
    double hostUsPerPacket;
    double wholeUsPerPacket;
    int packets;
};

Round runOnce(const QByteArray& payload)
{
    SimHidPedal pedal;
    TimedLink link(pedal);
    ConnectionState state;
    FirmwareExchange exchange(link, state);
    qint64 handlingNs = 0;
    QElapsedTimer handling;
    QObject::connect(&link, &HidLink::deviceArrived, &exchange, &FirmwareExchange::deviceArrived);
    QObject::connect(&link, &HidLink::deviceRemoved, &exchange, &FirmwareExchange::deviceRemoved);
    QObject::connect(&link, &HidLink::inputReport, &exchange, [&](const QString&, const QByteArray& report) {
        handling.start();
        exchange.handleInputReport(report);
        handlingNs += handling.nsecsElapsed();
    });
    link.start(PedalIdentity::kHidManufacturer);
    QCoreApplication::processEvents();

    FirmwareUpdater updater(exchange);
    QEventLoop loop;
    QElapsedTimer whole;
    bool transferring = false;
    QObject::connect(&exchange, &FirmwareExchange::payloadRequested, [&] {
        // From the payload request on: the packets alone.
        transferring = true;
        whole.start();
        handlingNs = 0;
        link.pedalNs = 0;
    });
    QObject::connect(&updater, &FirmwareUpdater::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    updater.start(payload);
    loop.exec();
    const qint64 wholeNs = whole.nsecsElapsed();
    if (!transferring || updater.outcome() != FirmwareUpdater::Outcome::Succeeded || pedal.lastImage() != payload) {
        std::fprintf(stderr, "the transfer did not succeed\n");
        std::exit(1);
    }
    const int packets = exchange.packetTotal();
    return { (handlingNs - link.pedalNs) / 1000.0 / packets, wholeNs / 1000.0 / packets, packets };
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    quietTraceUnlessAsked(); // the trace would drown the figures
    QLoggingCategory::setFilterRules(QStringLiteral("brumo.*.debug=false\nbrumo.*.info=false"));
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int bytes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1024 * 1024;

    QByteArray payload(bytes, '\0');
    for (int i = 0; i < bytes; ++i)
        payload[i] = static_cast<char>((i * 131 + 7) & 0xFF);

    std::vector<double> host;
    std::vector<double> whole;
    int packets = 0;
    runOnce(payload); // warm-up
    for (int r = 0; r < rounds; ++r) {
        const Round round = runOnce(payload);
        host.push_back(round.hostUsPerPacket);
        whole.push_back(round.wholeUsPerPacket);
        packets = round.packets;
    }
    const double hostUs = median(host);
    // A full-speed pedal: one 64-byte report each way per packet, 1 ms per report.
    const double pedalMs = packets * 2 * 1.0;
    std::printf("payload: %d bytes, %d packets, %d rounds (median)\n", bytes, packets, rounds);
    std::printf("host time per packet:  %.2f us (goal <= 20 us)\n", hostUs);
    std::printf("whole loop per packet: %.2f us (host + simulated pedal + event loop)\n", median(whole));
    std::printf("a real pedal at 1 ms per report: %.1f s for the transfer (2 reports per packet); "
                "the host adds %.3f%%\n",
        pedalMs / 1000.0, 100.0 * hostUs / 2000.0);
    return hostUs <= 20.0 ? 0 : 1;
}
