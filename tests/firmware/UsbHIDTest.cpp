// Whole firmware updates through the real UsbHID against the simulated pedal, with the file
// steps answered by scripted dialogs: the bytes the pedal keeps, the messages, the order of
// the notifications, and every fault the pedal can show.
#include "firmware/UsbHID.h"

#include "TestSupport.h"
#include "device/ConnectionState.h"
#include "firmware/FirmwareImage.h"
#include "formats/Crc16.h"
#include "formats/FirmwareFrames.h"
#include "platform/NotificationCenter.h"
#include "platform/ScriptedDialogs.h"
#include "platform/sim/SimHidPedal.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using testsupport::waitUntil;

// Compared whole, not by substring, with the entries of dialogs.texts(), so a change to the
// wording in the product must be made here as well.
const QString kSuccess = QStringLiteral("Firmware update successful.");
const QString kFailed = QStringLiteral("Firmware update failed. Please try again.");
const QString kNotCompatible = QStringLiteral("The current firmware file is not compatible with your device.");
const QString kPrompt = QStringLiteral("Please select the firmware file to upgrade.");

// Deterministic filler: a test can call it again with the same length instead of keeping a copy.
// With seed 7 the bytes run 3, 10, 17 and so on, and since 7 is odd they repeat only after 256
// bytes. Neighbouring 32-byte packets therefore differ (the second starts with 227), and a lost or
// swapped neighbour shows in the stored image.
QByteArray pattern(int n, int seed = 7)
{
    QByteArray b;
    for (int i = 0; i < n; ++i)
        b.append(static_cast<char>((i * seed + 3) & 0xFF));
    return b;
}

// Runs the event loop for `ms` (to show that something does not happen).
void settle(int ms = 100)
{
    // The condition cannot become true, so the wait runs to its timeout while events are still
    // handled; the failed result is expected and dropped.
    waitUntil([] { return false; }, ms);
}

// One complete setup per test. The pedal, state, dialogs and center are declared before hid, which
// is built on them, so hid is destroyed first and does not outlive what it was given.
struct Rig {
    QTemporaryDir dir;
    SimHidPedal pedal;
    ConnectionState state;
    ScriptedDialogs dialogs;
    NotificationCenter center;
    std::unique_ptr<UsbHID> hid;
    QStringList events; // the notifications, in order

    // Pass false when a test must act before the pedal's arrival is handled, for instance to set a
    // delegate or change the manufacturer. Otherwise the constructor returns with the device
    // already matched, or records a failure.
    explicit Rig(bool waitForDevice = true)
    {
        // The listeners are connected before UsbHID exists, so a notification sent during its
        // construction or the first arrival is recorded too.
        QObject::connect(&center, &NotificationCenter::updateBarProgress,
            [this](int i, int n) { events.append(QStringLiteral("progress %1/%2").arg(i).arg(n)); });
        QObject::connect(&center, &NotificationCenter::removeBarProgressIndicator,
            [this] { events.append(QStringLiteral("remove")); });
        QObject::connect(&center, &NotificationCenter::updateFirmwareVersionOrselialNo,
            [this](const QString& v, const QString& s) { events.append(QStringLiteral("info %1 %2").arg(v, s)); });
        hid = std::make_unique<UsbHID>(pedal, state, dialogs, &center);
        if (waitForDevice) {
            // EXPECT rather than ASSERT, because GoogleTest's fatal assertions return from the
            // function and cannot be used in a constructor.
            EXPECT_TRUE(waitUntil([this] { return hid->getDeviceRef().has_value(); }));
        }
    }
    // Files land in the rig's temporary folder and vanish with it. Using the same name twice in
    // one test targets the same path, so cases that must coexist pass their own names.
    QString file(const QByteArray& bytes, const QString& name = QStringLiteral("image.bin"))
    {
        const QString path = dir.filePath(name);
        testsupport::writeAll(path, bytes);
        return path;
    }
    void upgrade(const QString& path)
    {
        // The answer is queued first because EraseFirmWare runs the prompt and the panel before it
        // returns; queued afterwards, it would come too late for this pick.
        dialogs.panelAnswers.push_back({ true, path });
        hid->EraseFirmWare();
    }
    bool waitForMessage(const QString& text, int ms = 10000)
    {
        // A message that is already recorded satisfies this at once. To wait for a second showing
        // of the same text, clear dialogs.alerts first. The generous limit matters only for a
        // failing test, as the wait ends as soon as the text appears.
        return waitUntil([&] { return dialogs.texts().contains(text); }, ms);
    }
    QStringList progressEvents() const { return events.filter(QStringLiteral("progress")); }
};

struct SizeCase {
    // Becomes part of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    int bytes;
};

class WholeUpdate : public ::testing::TestWithParam<SizeCase> { };

// Runs one update from the file pick to the verdict and compares both ends: what the pedal stored
// and what UsbHID still holds, then the dialogs and notifications on the way.
TEST_P(WholeUpdate, ThePedalKeepsExactlyThePayload)
{
    Rig rig;
    const QByteArray payload = pattern(GetParam().bytes);
    // Rounds up to whole 32-byte packets: 1 and 32 bytes give 1, 33 gives 2, and 32 * 299 + 7 =
    // 9575 bytes give 300.
    const int packets = (payload.size() + 31) / 32;
    rig.upgrade(rig.file(FirmwareImage::makeImage(payload)));
    ASSERT_TRUE(rig.waitForMessage(kSuccess)) << rig.dialogs.texts().join(u'|').toStdString();

    // The file held a header around this payload; equality with the bare payload shows that the
    // header is stripped before sending and that a short last packet adds no padding to the image.
    EXPECT_EQ(rig.pedal.lastImage(), payload);
    EXPECT_EQ(rig.hid->updataWFBin(), payload);
    // Success puts the update flag and the packet counter back to their resting values, ready for
    // another update.
    EXPECT_FALSE(rig.state.isUpdateFirmware());
    EXPECT_EQ(rig.hid->getnowNum(), 0);
    // Comparing the whole list also rules out a repeated prompt or an extra message.
    EXPECT_EQ(rig.dialogs.texts(), (QStringList { kPrompt, kSuccess }));
    EXPECT_EQ(rig.dialogs.alerts.first().messageText, QStringLiteral("Update Firmware"));
    EXPECT_TRUE(rig.dialogs.alerts.last().messageText.isEmpty());
    EXPECT_EQ(rig.dialogs.alerts.last().style, Dialogs::Style::Informational) << "good news is no warning";

    ASSERT_EQ(rig.dialogs.openPanels.size(), 1);
    const Dialogs::OpenPanel& panel = rig.dialogs.openPanels.first();
    EXPECT_TRUE(panel.canChooseDirectories);
    EXPECT_EQ(panel.directory, QDir::homePath());
    EXPECT_TRUE(panel.firmware) << "a firmware pick must not move the import panel's folder";
    ASSERT_EQ(panel.filters.size(), 1);
    EXPECT_EQ(panel.filters.first().suffixes, QStringList { QStringLiteral("bin") });

    // Progress from 1 to n - 1, then the clean-up once the verdict's box was closed.
    QStringList expected;
    // The last packet reports no progress. One packet gives no progress event at all, 33 bytes
    // give just 1/2, and 300 packets end at 299/300.
    for (int i = 1; i < packets; ++i)
        expected.append(QStringLiteral("progress %1/%2").arg(i).arg(packets));
    expected.append(QStringLiteral("remove"));
    // The filter leaves out hardware information events, which are not part of this order.
    EXPECT_EQ(rig.events.filter(QRegularExpression(QStringLiteral("^(progress|remove)"))), expected);
}

// The sizes sit on the packet edges: less than one packet, exactly one, one byte more, and a long
// run whose packet count no longer fits in one byte.
INSTANTIATE_TEST_SUITE_P(Payloads, WholeUpdate,
    ::testing::Values(SizeCase { "OneByte", 1 }, SizeCase { "OnePacket", 32 }, SizeCase { "TwoPackets", 33 },
        SizeCase { "ThreeHundredPackets", 32 * 299 + 7 }),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

// A successful update comes first, so that there is a stored payload and a report count for the
// refusals to leave unchanged.
TEST(UsbHID, RefusedFilesSendNothingAndKeepTheStoredPayload)
{
    Rig rig;
    const QByteArray good = pattern(40);
    rig.upgrade(rig.file(FirmwareImage::makeImage(good)));
    ASSERT_TRUE(rig.waitForMessage(kSuccess));
    const qsizetype sentBefore = rig.pedal.received().size();

    QByteArray wrongSum = FirmwareImage::makeImage(pattern(50));
    // Adding one changes the byte whatever it held, so the image is certain to differ from what
    // its checksum covers.
    wrongSum[17] = static_cast<char>(wrongSum[17] + 1);
    QByteArray upperCase = FirmwareImage::makeImage(pattern(50));
    // Same length, other case: everything after the marker stays in place, and the refusal can
    // come only from a case-sensitive comparison of the first six bytes.
    upperCase.replace(0, 6, "BRUMO+");
    // The panel lets folders be chosen, so a folder with the right suffix is a pick the code has
    // to handle.
    ASSERT_TRUE(QDir(rig.dir.path()).mkdir(QStringLiteral("folder.bin")));
    struct Case {
        QString path;
        QString message;
        QString headline;
    };
    // The headline tells the cause while the message gives the outcome. The folder shares its
    // headline with the wrong marker but gets the general failure text, since it holds no bytes to
    // judge.
    const Case cases[] = {
        { rig.file(wrongSum, QStringLiteral("sum.bin")), kNotCompatible,
            QStringLiteral("sum.bin is a damaged firmware image.") },
        { rig.file(upperCase, QStringLiteral("upper.bin")), kNotCompatible,
            QStringLiteral("upper.bin is not a firmware image for the Brumo+.") },
        { rig.file(QByteArray("brumo+short"), QStringLiteral("short.bin")), kNotCompatible,
            QStringLiteral("short.bin is too short to be a firmware image.") },
        { rig.dir.filePath(QStringLiteral("folder.bin")), kFailed,
            QStringLiteral("folder.bin is not a firmware image for the Brumo+.") },
    };
    for (const Case& c : cases) {
        // Each case starts from an empty list, so the prompt and one refusal must be all that its
        // own pick produced.
        rig.dialogs.alerts.clear();
        rig.upgrade(c.path);
        // Checked without a wait: a refusal is shown before EraseFirmWare returns.
        EXPECT_EQ(rig.dialogs.texts(), (QStringList { kPrompt, c.message })) << qPrintable(c.path);
        EXPECT_EQ(rig.dialogs.alerts.last().messageText, c.headline);
    }
    // Gives a report that was wrongly queued the time to reach the pedal before the counts are
    // compared.
    settle();
    EXPECT_EQ(rig.pedal.received().size(), sentBefore) << "no report for a refused file";
    // The refused picks did not replace the payload of the last good one.
    EXPECT_EQ(rig.hid->updataWFBin(), good);

    // A cancelled panel: nothing at all.
    rig.dialogs.alerts.clear();
    // The false means the panel was dismissed; the prompt came before it, so that text is still
    // recorded.
    rig.dialogs.panelAnswers.push_back({ false, QString() });
    rig.hid->EraseFirmWare();
    EXPECT_EQ(rig.dialogs.texts(), QStringList { kPrompt });

    // The prompt answered with Cancel (Escape, or the box closed): no panel, no upgrade.
    rig.dialogs.alerts.clear();
    const auto panelsBefore = rig.dialogs.openPanels.size();
    // Answers are button indexes: 0 is OK and 1 is Cancel, in the order checked at the end of this
    // test.
    rig.dialogs.alertAnswers.push_back(1);
    rig.hid->EraseFirmWare();
    EXPECT_EQ(rig.dialogs.texts(), QStringList { kPrompt });
    EXPECT_EQ(rig.dialogs.openPanels.size(), panelsBefore) << "no firmware panel after Cancel";
    EXPECT_EQ(rig.dialogs.alerts.first().buttons, (QStringList { QStringLiteral("OK"), QStringLiteral("Cancel") }));
}

// Takes one rig through four picks: an empty image chosen by the user, then a damaged, an empty
// and a good one given in answer to the pedal's own request. No data frame may leave before the
// good one.
TEST(UsbHID, ThePedalAsksForAPayloadWhenOnlyAnEmptyOneIsStored)
{
    Rig rig;
    // A header-only image has nothing to send: it is refused before the start command.
    rig.upgrade(rig.file(FirmwareImage::makeImage(QByteArray()), QStringLiteral("empty.bin")));
    ASSERT_TRUE(rig.waitForMessage(kFailed));
    settle();
    EXPECT_FALSE(rig.state.isUpdateFirmware());
    ASSERT_FALSE(rig.dialogs.alerts.isEmpty());
    // The detail text has to end with the assurance that the pedal was not touched, which holds
    // because the refusal comes before the start command.
    EXPECT_TRUE(rig.dialogs.alerts.last().detailText.endsWith(FirmwareImage::kPedalNotTouched));

    // The pedal may still ask for a payload with none stored (an update started with nothing):
    // the user picks again, and that pick is checked like the first.
    rig.dialogs.alerts.clear();
    // Going straight to the exchange passes by the file checks in EraseFirmWare, which would
    // refuse an empty payload, and so reaches the state where the pedal asks and nothing is
    // stored.
    rig.hid->exchange().setUpdataWFBin(QByteArray());
    rig.hid->exchange().sendUpdateFirmwareCommand();
    QByteArray wrongSum = FirmwareImage::makeImage(pattern(50));
    wrongSum[18] = 0x7F;
    // Queued before the event loop runs again, because the pedal's request arrives inside the wait
    // below and opens the panel there.
    rig.dialogs.panelAnswers.push_back({ true, rig.file(wrongSum, QStringLiteral("bad.bin")) });
    ASSERT_TRUE(rig.waitForMessage(kNotCompatible));
    // Unlike a refusal before the start command, this one leaves the flag set: the pedal is
    // already in its update and still waits for a payload.
    EXPECT_TRUE(rig.state.isUpdateFirmware());
    EXPECT_EQ(rig.dialogs.texts(), (QStringList { kPrompt, kNotCompatible }));
    settle();
    // Byte 2 of a report tells a data frame from the other commands, so no report may carry 0x74
    // there. The list covers the whole life of the rig, not just the last pick.
    for (const QByteArray& r : rig.pedal.received())
        EXPECT_NE(r.at(2), '\x74') << "no data frame for a refused pick";

    // Again, from the pedal's next payload request: an empty payload sends no packet 0.
    rig.dialogs.alerts.clear();
    // Again queued before the pedal comes back, since its arrival leads to the request that opens
    // the panel.
    rig.dialogs.panelAnswers.push_back(
        { true, rig.file(FirmwareImage::makeImage(QByteArray()), QStringLiteral("e2.bin")) });
    rig.pedal.unplug();
    rig.pedal.plug();
    ASSERT_TRUE(rig.waitForMessage(kFailed));
    EXPECT_EQ(rig.dialogs.texts(), (QStringList { kPrompt, kFailed }));
    for (const QByteArray& r : rig.pedal.received())
        EXPECT_NE(r.at(2), '\x74');

    // And a good pick goes through.
    rig.dialogs.alerts.clear();
    // 100 bytes make four packets, the last with 4 bytes. Their arrival shows that two refused
    // picks left the exchange usable.
    const QByteArray payload = pattern(100);
    rig.dialogs.panelAnswers.push_back({ true, rig.file(FirmwareImage::makeImage(payload), QStringLiteral("g.bin")) });
    rig.pedal.unplug();
    rig.pedal.plug();
    ASSERT_TRUE(rig.waitForMessage(kSuccess));
    EXPECT_EQ(rig.pedal.lastImage(), payload);
}

// A lost acknowledgement is not retried: the transfer stands still with its flag and counter as
// they were, and it is the removal that resets them.
TEST(UsbHID, DroppedAcknowledgementWaitsUntilTheRemoval)
{
    Rig rig;
    rig.pedal.faults().dropAckOf = 2;
    rig.upgrade(rig.file(FirmwareImage::makeImage(pattern(32 * 6))));
    // With acknowledgement 2 missing, the count stops at 2/6. The settle that follows would let a
    // third event in if something moved the transfer on without an answer.
    ASSERT_TRUE(waitUntil([&] { return rig.progressEvents().size() == 2; }));
    settle();
    EXPECT_EQ(rig.progressEvents(), (QStringList { QStringLiteral("progress 1/6"), QStringLiteral("progress 2/6") }));
    EXPECT_TRUE(rig.state.isUpdateFirmware());
    EXPECT_EQ(rig.hid->getnowNum(), 2);

    rig.pedal.unplug();
    // The removal is handled through the event loop, so the resets below can be read only after
    // the device reference is gone.
    ASSERT_TRUE(waitUntil([&] { return !rig.hid->getDeviceRef(); }));
    EXPECT_FALSE(rig.state.isUpdateFirmware());
    EXPECT_EQ(rig.hid->getnowNum(), 0);
    EXPECT_TRUE(rig.hid->getisOne());
    EXPECT_FALSE(rig.events.contains(QStringLiteral("remove"))) << "a removal leaves the overlay";
    EXPECT_EQ(rig.dialogs.texts(), QStringList { kPrompt }) << "and shows nothing";
}

// The payload is kept when the pedal drops off the bus, and the transfer does not resume in the
// middle: the returning pedal gets it from the start.
TEST(UsbHID, PedalLeavingMidTransferGetsTheSamePayloadFromPacketZero)
{
    Rig rig;
    rig.pedal.faults().leaveBusAt = 3;
    // 161 bytes make six packets, the last with a single byte.
    const QByteArray payload = pattern(32 * 5 + 1);
    rig.upgrade(rig.file(FirmwareImage::makeImage(payload)));
    ASSERT_TRUE(waitUntil([&] { return !rig.pedal.isPlugged(); }));
    // Both sides must have seen the departure before the pedal is plugged in again, so that its
    // return counts as a new arrival.
    ASSERT_TRUE(waitUntil([&] { return !rig.hid->getDeviceRef(); }));
    rig.pedal.plug();
    ASSERT_TRUE(rig.waitForMessage(kSuccess));
    EXPECT_EQ(rig.pedal.lastImage(), payload);
    EXPECT_EQ(rig.dialogs.texts(), (QStringList { kPrompt, kSuccess })) << "no second pick";
    // The count reaches 3/6, where the pedal leaves, and then starts over at 1/6 rather than going
    // on with 4/6.
    EXPECT_EQ(rig.progressEvents(),
        (QStringList { QStringLiteral("progress 1/6"), QStringLiteral("progress 2/6"), QStringLiteral("progress 3/6"),
            QStringLiteral("progress 1/6"), QStringLiteral("progress 2/6"), QStringLiteral("progress 3/6"),
            QStringLiteral("progress 4/6"), QStringLiteral("progress 5/6") }));
}

// The guard lasts until the verdict, or until the pedal has left for good: a pedal away for
// longer than a restart takes ends the update with its cause, and the window is free again.
TEST(UsbHID, APedalThatLeavesForGoodEndsTheUpdate)
{
    struct Case {
        const char* name;
        bool comesBack;
    };
    for (const Case c : { Case { "unplugged", false }, Case { "back in its updater", true } }) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // The short bound lets the unplugged case run out quickly; the long one leaves ample time
        // for the pedal to be plugged in again before it expires.
        rig.hid->setReturnTimeoutMs(c.comesBack ? 2000 : 50);
        rig.pedal.faults().leaveBusAt = 3;
        const QByteArray payload = pattern(32 * 5 + 1);
        rig.upgrade(rig.file(FirmwareImage::makeImage(payload)));
        // The guard is up as soon as the upgrade call returns, before the pedal has answered
        // anything.
        ASSERT_TRUE(rig.hid->isUpdateRunning());
        ASSERT_TRUE(waitUntil([&] { return !rig.pedal.isPlugged() && !rig.hid->getDeviceRef(); }));
        if (c.comesBack) {
            rig.pedal.plug();
            ASSERT_TRUE(rig.waitForMessage(kSuccess));
            settle(2100); // past the bound: an arrival in time keeps the update alive
            EXPECT_EQ(rig.dialogs.texts(), (QStringList { kPrompt, kSuccess }));
            EXPECT_EQ(rig.pedal.lastImage(), payload);
            continue;
        }
        // No event from the pedal ends this wait; the 50 ms bound does, after which the failure
        // and its cause are shown.
        ASSERT_TRUE(waitUntil([&] { return !rig.hid->isUpdateRunning(); }));
        EXPECT_EQ(rig.dialogs.texts(), (QStringList { kPrompt, kFailed }));
        EXPECT_TRUE(rig.dialogs.alerts.last().detailText.contains(QStringLiteral("did not come back")))
            << rig.dialogs.alerts.last().detailText.toStdString();
        EXPECT_EQ(rig.events.last(), QStringLiteral("remove")) << "the progress overlay goes";
        EXPECT_FALSE(rig.hid->exchange().isUpdating()) << "the pedal's update lock is let go";

        // Plugged in later, still in its updater, it asks again and gets the same payload, under
        // the guard once more.
        bool guarded = false;
        // By the time the success message is seen the guard is down again, so its state alone
        // could not show that it was ever up. The handler remembers any rise in between.
        QObject::connect(rig.hid.get(), &UsbHID::updateRunningChanged, [&](bool running) { guarded |= running; });
        rig.pedal.plug();
        ASSERT_TRUE(rig.waitForMessage(kSuccess)) << rig.dialogs.texts().join(u'|').toStdString();
        EXPECT_TRUE(guarded);
        EXPECT_FALSE(rig.hid->isUpdateRunning());
        EXPECT_EQ(rig.pedal.lastImage(), payload);
    }
}

// All the data arrives but the checksum is wrong, so the verdict is a failure and the pedal keeps
// no image.
TEST(UsbHID, CorruptCrcIsAFailedUpdate)
{
    Rig rig;
    rig.pedal.faults().corruptCrc = true;
    rig.upgrade(rig.file(FirmwareImage::makeImage(pattern(70))));
    ASSERT_TRUE(rig.waitForMessage(kFailed));
    EXPECT_TRUE(rig.pedal.lastImage().isEmpty());
    // On success the flag is cleared; after a failed verify it stays, along with the payload, so
    // that a new request from the pedal can be answered.
    EXPECT_TRUE(rig.state.isUpdateFirmware()) << "a failed verify keeps the flag";
    EXPECT_EQ(rig.events.last(), QStringLiteral("remove"));
    EXPECT_EQ(rig.hid->updataWFBin(), pattern(70)) << "kept for the next request";
}

// Two reports are attempted, the start command and the hardware query, and each refusal brings its
// own box.
TEST(UsbHID, RefusedReportShowsTheErrorOncePerReport)
{
    Rig rig;
    rig.pedal.faults().refuseSends = true;
    rig.upgrade(rig.file(FirmwareImage::makeImage(pattern(70))));
    rig.hid->queryHardwareCommand();
    settle();
    // Index 0 is the file prompt; 1 and 2 are the errors for the two refused reports.
    ASSERT_EQ(rig.dialogs.alerts.size(), 3);
    for (int i : { 1, 2 }) {
        EXPECT_EQ(rig.dialogs.alerts[i].messageText, QStringLiteral("Error"));
        EXPECT_EQ(rig.dialogs.alerts[i].informativeText, QStringLiteral("Please reconnect the device and try again."));
    }
    // A start command that could not be sent does not leave the program in its updating state.
    EXPECT_FALSE(rig.state.isUpdateFirmware());
}

// Without an answer to the start command nothing else is sent, no data and no repeat, and neither
// an error nor progress appears during the wait.
TEST(UsbHID, SilentPedalLeavesTheExchangeWaiting)
{
    Rig rig;
    rig.pedal.faults().neverAnswer = true;
    rig.upgrade(rig.file(FirmwareImage::makeImage(pattern(70))));
    settle(200);
    EXPECT_EQ(rig.pedal.received().size(), 1) << "the start command";
    EXPECT_EQ(rig.dialogs.texts(), QStringList { kPrompt });
    EXPECT_TRUE(rig.events.isEmpty());
}

// The window asks for the hardware information at every arrival, as FirmwarePresenter does.
struct QueryOnArrival : UsbHIDDelegate {
    // Borrowed, not owned. It must be set before the first arrival is handled, because the
    // callback uses it without a check.
    UsbHID* hid = nullptr;
    void usbhidDidMatch() override { hid->queryHardwareCommand(); }
};

// Compares the complete list of reports, so a query slipped in between the start command and the
// verdict would fail the test even if the update succeeded.
TEST(UsbHID, ThePedalHearsNothingButTheExchangeUntilTheVerdict)
{
    namespace ff = FirmwareFrames;
    // Not waiting here lets the delegate be in place before the first arrival, whose query opens
    // the expected list.
    Rig rig(false);
    QueryOnArrival asker;
    asker.hid = rig.hid.get();
    rig.hid->setDelegateHid(&asker);
    ASSERT_TRUE(waitUntil([&] { return rig.events.size() == 1; })) << "the first arrival's answer";

    // The start command sends the pedal off the bus and it arrives again in its updater,
    // where a query would be taken for part of the exchange.
    const QByteArray payload = pattern(32 * 2 + 5);
    rig.upgrade(rig.file(FirmwareImage::makeImage(payload)));
    ASSERT_TRUE(rig.waitForMessage(kSuccess));
    // The first of the two answers came before the update; the second belongs to the arrival in
    // the updater, whose query was postponed.
    ASSERT_TRUE(waitUntil([&] { return rig.events.filter(QStringLiteral("info")).size() == 2; }))
        << "the query held back is asked after the verdict";

    // Eight reports in all: query, start, establish, three data frames for 69 bytes, verify, and
    // the postponed query.
    QList<QByteArray> expected { ff::queryHardwareFrame(), ff::startUpdateFrame(), ff::establishFrame() };
    for (const QByteArray& packet : ff::packetise(payload))
        expected.append(ff::dataFrame(packet));
    // The checksum covers the bare payload, not the image file with its header.
    expected.append(ff::verifyFrame(Crc16::xmodem(payload)));
    expected.append(ff::queryHardwareFrame());
    for (QByteArray& frame : expected)
        frame = ff::toReport(frame);
    EXPECT_EQ(rig.pedal.received(), expected);
    EXPECT_EQ(rig.pedal.lastImage(), payload);
    // The delegate is declared after the rig and is destroyed before it, so it is detached while
    // it still exists.
    rig.hid->setDelegateHid(nullptr);
}

TEST(UsbHID, ManufacturerMustMatchExactly)
{
    // Three near misses: lower case, the final plus sign missing, and a trailing space. None may
    // be folded, shortened or trimmed into a match.
    for (const QString& other :
        { QStringLiteral("varnok-brumo+"), QStringLiteral("VARNOK-BRUMO"), QStringLiteral("VARNOK-BRUMO+ ") }) {
        Rig rig(false);
        // The simulated pedal starts with the matching name, so it is taken off, renamed and
        // plugged in again before any event is handled.
        rig.pedal.unplug();
        rig.pedal.setManufacturer(other);
        rig.pedal.plug();
        settle(50);
        EXPECT_FALSE(rig.hid->getDeviceRef()) << qPrintable(other);
        // The file steps still run; the start command goes nowhere and nothing is shown.
        rig.upgrade(rig.file(FirmwareImage::makeImage(pattern(10))));
        EXPECT_EQ(rig.dialogs.texts(), QStringList { kPrompt });
        EXPECT_TRUE(rig.pedal.received().isEmpty());
        // The checked payload is stored even with no device to send it to.
        EXPECT_EQ(rig.hid->updataWFBin(), pattern(10));
    }
}

// A box that, while it is open, lets the pedal answer a hardware query.
class BusyDialogs : public ScriptedDialogs {
public:
    // May be empty, in which case the box behaves like a plain scripted one.
    std::function<void()> whileOpen;
    int runAlert(const Alert& alert) override
    {
        // The base class records the alert and picks the answer first, so the message is already
        // in texts() while the hook runs.
        const int answer = ScriptedDialogs::runAlert(alert);
        if (whileOpen && alert.informativeText == kSuccess) {
            whileOpen();
            // Running the event loop inside the call imitates a modal box. The extra time lets a
            // removal made by the hook come in before the box closes.
            settle(100);
        }
        return answer;
    }
};

// Built by hand instead of with Rig, whose dialogs cannot run code while a box is open.
TEST(UsbHID, ReportsArrivingWhileTheVerdictIsShownWaitForItsBox)
{
    BusyDialogs dialogs;
    SimHidPedal pedal;
    ConnectionState state;
    NotificationCenter center;
    QStringList events;
    QObject::connect(
        &center, &NotificationCenter::removeBarProgressIndicator, [&] { events.append(QStringLiteral("remove")); });
    QObject::connect(&center, &NotificationCenter::updateFirmwareVersionOrselialNo,
        [&](const QString& v, const QString& s) { events.append(QStringLiteral("info %1 %2").arg(v, s)); });
    UsbHID hid(pedal, state, dialogs, &center);
    ASSERT_TRUE(waitUntil([&] { return hid.getDeviceRef().has_value(); }));
    dialogs.whileOpen = [&] {
        hid.queryHardwareCommand();
        settle(50); // the reply comes in while the box is open
        // Neither the clean-up nor the query's answer may be seen yet, although the event loop has
        // been running inside the box.
        EXPECT_TRUE(events.isEmpty());
        pedal.unplug();
        EXPECT_TRUE(hid.getDeviceRef().has_value()) << "the removal waits too";
    };
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("fw.bin"));
    testsupport::writeAll(path, FirmwareImage::makeImage(pattern(40)));
    dialogs.panelAnswers.push_back({ true, path });
    hid.EraseFirmWare();
    ASSERT_TRUE(waitUntil([&] { return dialogs.texts().contains(kSuccess); }));
    // The pedal's reply and its removal came in while the box was open; both were handled
    // after it closed, and in the order they came.
    ASSERT_TRUE(waitUntil([&] { return !hid.getDeviceRef(); }));
    // The clean-up belongs to the verdict and comes first, then the reply. The wait above ends
    // with the removal, so the reply had its turn before it.
    EXPECT_EQ(events, (QStringList { QStringLiteral("remove"), QStringLiteral("info 1 2026121609") }));
    EXPECT_EQ(UsbHID::sharedManager(), &hid);
}

} // namespace
