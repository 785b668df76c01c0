// The windowless update (brumoctl's) against the simulated pedal: outcomes, the time limits
// once the pedal falls silent, and the pedal keeping its image across processes.
#include "firmware/FirmwareUpdater.h"

#include "TestSupport.h"
#include "device/ConnectionState.h"
#include "firmware/FirmwareExchange.h"
#include "formats/PedalIdentity.h"
#include "platform/sim/SimHidPedal.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using Outcome = FirmwareUpdater::Outcome;
using testsupport::waitUntil;

// Starts 5, 18, 31 and so on. Each packet of 32 bytes begins 32 x 13 = 416, or 160 modulo 256,
// further on, so eight packets in a row all differ and a lost or swapped one shows in the stored
// image.
QByteArray pattern(int n)
{
    QByteArray b;
    for (int i = 0; i < n; ++i)
        b.append(static_cast<char>((i * 13 + 5) & 0xFF));
    return b;
}

// One updater with its exchange on a pedal owned by the test, which must outlive it. Members are
// built in the order written, each from those above it.
struct UpdateRun {
    SimHidPedal& pedal;
    ConnectionState state;
    FirmwareExchange exchange { pedal, state };
    FirmwareUpdater updater { exchange };
    QList<std::pair<int, int>> progress;

    explicit UpdateRun(SimHidPedal& p)
        : pedal(p)
    {
        exchange.attachDirectly();
        QObject::connect(&updater, &FirmwareUpdater::progress, [this](int i, int n) { progress.append({ i, n }); });
        pedal.start(PedalIdentity::kHidManufacturer);
        // An update started with no device present ends as NotSent, so the arrival is awaited
        // here. The check is not a fatal one because gtest's ASSERT macros cannot be used in a
        // constructor.
        EXPECT_TRUE(waitUntil([this] { return exchange.getDeviceRef().has_value(); }));
        // Short limits keep the cases with a silent pedal quick.
        updater.setTimeouts(300, 150);
    }
    Outcome update(const QByteArray& payload)
    {
        updater.start(payload);
        EXPECT_TRUE(waitUntil([this] { return updater.isFinished(); }, 10000));
        return updater.outcome();
    }
};

TEST(FirmwareUpdater, OutcomesOfEachFault)
{
    struct Case {
        const char* name;
        std::function<void(SimHidPedal::Faults&)> fault;
        Outcome outcome;
        QString message;
    };
    const QString failed = QStringLiteral("Firmware update failed. Please try again.");
    // All failures during the transfer share one message; only a refused send asks the user to
    // reconnect.
    const Case cases[] = {
        { "none", [](auto&) {}, Outcome::Succeeded, QStringLiteral("Firmware update successful.") },
        { "corrupt CRC", [](auto& f) { f.corruptCrc = true; }, Outcome::VerifyFailed, failed },
        { "dropped ack", [](auto& f) { f.dropAckOf = 1; }, Outcome::TimedOut, failed },
        { "left the bus", [](auto& f) { f.leaveBusAt = 2; }, Outcome::TimedOut, failed },
        { "never answers", [](auto& f) { f.neverAnswer = true; }, Outcome::TimedOut, failed },
        { "refuses sends", [](auto& f) { f.refuseSends = true; }, Outcome::SendRefused,
            QStringLiteral("Please reconnect the device and try again.") },
    };
    for (const Case& c : cases) {
        SimHidPedal pedal;
        // Faults are set first because the constructor of UpdateRun already starts the pedal.
        c.fault(pedal.faults());
        UpdateRun run(pedal);
        // 131 bytes make five packets, so the faults set at 1 and 2 strike before the transfer is
        // over.
        const QByteArray payload = pattern(32 * 4 + 3);
        EXPECT_EQ(run.update(payload), c.outcome) << c.name;
        EXPECT_EQ(FirmwareUpdater::messageFor(c.outcome), c.message) << c.name;
        // A failed update must leave no image behind, not even a partial one.
        EXPECT_EQ(pedal.lastImage(), c.outcome == Outcome::Succeeded ? payload : QByteArray()) << c.name;
    }
}

TEST(FirmwareUpdater, ProgressEndsAtTheTotalWhenTheVerifyGoesOut)
{
    SimHidPedal pedal;
    UpdateRun run(pedal);
    ASSERT_EQ(run.update(pattern(32 * 3)), Outcome::Succeeded);
    // The exchange posts no progress for the last acknowledgement, so the closing 3 of 3 has to
    // come from the updater.
    EXPECT_EQ(run.progress, (QList<std::pair<int, int>> { { 1, 3 }, { 2, 3 }, { 3, 3 } }));
}

TEST(FirmwareUpdater, NothingToSendOrNoPedal)
{
    SimHidPedal pedal;
    UpdateRun run(pedal);
    EXPECT_EQ(run.update(QByteArray()), Outcome::NotSent);
    // The empty payload is turned down before any report reaches the pedal.
    EXPECT_TRUE(pedal.received().isEmpty());

    SimHidPedal gone;
    UpdateRun second(gone);
    // Unplugged only after the constructor has seen it arrive. With no device left the update ends
    // at once as NotSent and not as TimedOut.
    gone.unplug();
    EXPECT_EQ(second.update(pattern(10)), Outcome::NotSent);
}

TEST(FirmwareUpdater, SilenceIsMeasuredFromTheLastReply)
{
    // The pedal answers every 40 ms, slower than nothing but well within the limit: a transfer
    // longer than the limit as a whole still succeeds.
    SimHidPedal pedal;
    pedal.setReplyDelayMs(40);
    UpdateRun run(pedal);
    // Eight packets need eight acknowledgements, at least 8 x 40 = 320 ms, which is past the limit
    // of 300. A limit counted from the start would end this run as TimedOut.
    ASSERT_EQ(run.update(pattern(32 * 8)), Outcome::Succeeded);
}

TEST(SimHidPedal, KeepsItsImageAndHardwareInItsStateFolder)
{
    QTemporaryDir dir;
    const QString stateDir = dir.filePath(QStringLiteral("hid"));
    const QByteArray payload = pattern(1000);
    {
        // Lives in its own block so that it is gone before the second pedal opens the same folder;
        // whatever that one knows must come from the files.
        SimHidPedal pedal(stateDir);
        pedal.setHardware('4', { 9, 8, 7, 6, 5, 4, 3, 2, 1, 0 });
        UpdateRun run(pedal);
        ASSERT_EQ(run.update(payload), Outcome::Succeeded);
    }
    EXPECT_EQ(testsupport::readAll(stateDir + QStringLiteral("/firmware.bin")), payload);
    SimHidPedal again(stateDir);
    EXPECT_EQ(again.lastImage(), payload);
    EXPECT_EQ(again.version(), '4');
    EXPECT_EQ(again.serial()[0], 9);
    // Nothing but the two files is left there (no temporaries).
    EXPECT_EQ(QDir(stateDir).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

} // namespace
