/*
 * Checks how UDisks2Watcher turns the objects of the UDisks2 service into disk events, using a
 * fake service on a private message bus. A test puts drives and block devices into the fake,
 * either before the watcher starts or while it runs, and the fixture logs what the watcher reports
 * in one list of events. Since everything crosses the bus, tests wait for an expected count and
 * call settle() before they conclude that nothing more came. Ejecting, automatic mounting and the
 * detector's connection state build on the same fake. The last tests start the command-line tool
 * as a separate process on that bus and compare its output and the calls it made.
 */
#include "platform/linux/UDisks2Watcher.h"

#include "FakeUDisks2.h"
#include "TestSupport.h"
#include "device/AppSettings.h"
#include "device/ConnectionPresenter.h"
#include "device/ConnectionState.h"
#include "device/VolumeDetector.h"
#include "platform/NotificationCenter.h"
#include "platform/ScriptedDialogs.h"
#include "platform/sim/SimPedalVolume.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <ostream>

using namespace fakeudisks;
using testsupport::waitUntil;

namespace {

const QString kPedalDrive = drivePath("VARNOK_Brumo_0001");
const QString kStickDrive = drivePath("SanDisk_Cruzer_4C53");
const QString kPedalDisk = blockPath("sdb");
const QString kPedalVolume = blockPath("sdb1");
const QString kStickVolume = blockPath("sdc1");
const QString kLoop = blockPath("loop0");

// SCSI inquiry strings are space padded; the daemon strips them, an old one might not.
const Interfaces kPedalDriveIfaces = drive("VARNOK  ", "Brumo+          ");
// The whole disk has neither an id nor a label nor a mount point; those belong to its partition
// below.
const BlockSpec kPedalWholeSpec { "sdb", "", "", kPedalDrive, false, {} };
const BlockSpec kPedalSpec { "sdb1", "5A1E-0C3D", "BRUMO", kPedalDrive, true, { "/media/test/BRUMO" } };
// The same volume as kPedalSpec except for the empty list of mount points, so a mount should turn
// its description into the one of kPedalSpec.
const BlockSpec kPedalUnmountedSpec { "sdb1", "5A1E-0C3D", "BRUMO", kPedalDrive, true, {} };
const BlockSpec kStickSpec { "sdc1", "9F00-0001", "STICK", kStickDrive, true, {} };
// UDisks2 gives "/" as the drive of a block device that has none, so this one must be reported
// without waiting for a drive.
const BlockSpec kLoopSpec { "loop0", "0fd2c3a4-77aa", "", "/", true, { "/snap/core/1" } };

// What the mounted pedal volume must look like to a listener. Vendor and model come from the drive
// object with their padding removed, the rest from the volume itself.
const QVariantMap kPedalDescription {
    { DiskKeys::VolumeUUID, "5A1E-0C3D" },
    { DiskKeys::DeviceVendor, "VARNOK" },
    { DiskKeys::DeviceModel, "Brumo+" },
    { DiskKeys::VolumeName, "BRUMO" },
    { DiskKeys::VolumePath, "/media/test/BRUMO" },
};

struct Event {
    QString kind; // appeared, changed, disappeared
    Disk disk;
    // Names the description entries that changed; empty for the two other kinds.
    QStringList keys;
};

class UDisks2WatcherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp() keeps the test body from running, so no test goes on without
        // a bus.
        ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
        fake = std::make_unique<FakeUDisks2>(bus.address());
        ASSERT_TRUE(fake->isRegistered());
    }
    void TearDown() override
    {
        // The watcher goes first, while its connection and the service still exist. Qt keeps named
        // connections until they are disconnected, and connectToBus() hands out an existing one
        // for a known name, so without the next line a later test in the same process would get
        // the connection to this test's bus.
        watcher.reset();
        QDBusConnection::disconnectFromBus(m_clientName);
        fake.reset();
    }

    UDisks2Watcher& makeWatcher()
    {
        watcher = std::make_unique<UDisks2Watcher>(QDBusConnection::connectToBus(bus.address(), m_clientName));
        // By default the watcher mounts pedal volumes by itself; a test that wants no mounting
        // replaces the filter before it starts the watcher.
        watcher->setMountFilter(VolumeDetector::isPedalVolume);
        // Connected before start(), so the log includes the disks that are reported on the way to
        // ready.
        QObject::connect(watcher.get(), &DiskWatcher::diskAppeared, [this](const Disk& d) {
            events.append({ "appeared", d, {} });
        });
        QObject::connect(
            watcher.get(), &DiskWatcher::diskDescriptionChanged, [this](const Disk& d, const QStringList& k) {
                events.append({ "changed", d, k });
            });
        QObject::connect(watcher.get(), &DiskWatcher::diskDisappeared, [this](const Disk& d) {
            events.append({ "disappeared", d, {} });
        });
        return *watcher;
    }

    void startAndWait()
    {
        // Keeps a watcher that the test has already made and adjusted; a new one would lose its
        // filter and connections.
        if (!watcher)
            makeWatcher();
        watcher->start();
        // Ready must come even without the service, as the test without UDisks2 relies on this
        // same helper.
        ASSERT_TRUE(waitUntil([&] { return watcher->isReady(); }));
    }

    QStringList kinds() const
    {
        QStringList out;
        // bsdName holds the object path here, of which only the last part is kept: a path ending
        // in /sdb1 gives "appeared sdb1".
        for (const Event& e : events)
            out << e.kind + " " + e.disk.bsdName.section('/', -1);
        return out;
    }

    // Signals from the fake are asynchronous: a round trip through the daemon orders them.
    void settle()
    {
        // Looks up the watcher's own connection by name. The reply must travel on that connection,
        // because order is kept within one connection and not between two.
        QDBusConnection client(m_clientName);
        const auto ping = QDBusMessage::createMethodCall(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId");
        // Blocks until the daemon replies. Signals it had already passed on to this connection
        // arrive before the reply, and processEvents() then delivers them to the watcher.
        client.call(ping);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    // Declared before the fake and the watcher, so the bus is destroyed after both.
    fakeudisks::PrivateBus bus;
    std::unique_ptr<FakeUDisks2> fake;
    std::unique_ptr<UDisks2Watcher> watcher;
    QList<Event> events;
    const QString m_clientName = QStringLiteral("watcher-under-test");
};

TEST_F(UDisks2WatcherTest, ReportsEveryBlockPresentAtStartWithItsDescription)
{
    // The drive is added last, after the volume that refers to it; the descriptions must be
    // complete all the same.
    fake->preset(kLoop, block(kLoopSpec));
    fake->preset(kPedalDisk, block(kPedalWholeSpec));
    fake->preset(kPedalVolume, block(kPedalSpec));
    fake->preset(kPedalDrive, kPedalDriveIfaces);
    bool readyAfterDisks = false;
    makeWatcher();
    // Evaluated at the moment of the signal, so it is true only if all three blocks were reported
    // before ready. The fourth object is a drive, which is not a disk to report.
    QObject::connect(watcher.get(), &DiskWatcher::ready, [&] { readyAfterDisks = events.size() == 3; });
    startAndWait();

    EXPECT_TRUE(readyAfterDisks);
    EXPECT_EQ(kinds(), (QStringList { "appeared loop0", "appeared sdb", "appeared sdb1" }));
    ASSERT_EQ(events.size(), 3);
    EXPECT_EQ(events[2].disk.description, kPedalDescription);
    // The whole disk has the drive's vendor but carries no volume.
    EXPECT_EQ(events[1].disk.description,
        (QVariantMap { { DiskKeys::DeviceVendor, "VARNOK" }, { DiskKeys::DeviceModel, "Brumo+" } }));
    EXPECT_EQ(events[0].disk.description,
        (QVariantMap { { DiskKeys::VolumeUUID, "0fd2c3a4-77aa" }, { DiskKeys::VolumePath, "/snap/core/1" } }));
    EXPECT_EQ(watcher->describe(kPedalVolume), kPedalDescription);
    EXPECT_TRUE(watcher->errorString().isEmpty());
    EXPECT_TRUE(fake->mountCalls().isEmpty()); // already mounted
}

TEST_F(UDisks2WatcherTest, FollowsAddedAndRemovedObjects)
{
    startAndWait();
    EXPECT_TRUE(events.isEmpty());

    fake->add(kPedalDrive, kPedalDriveIfaces);
    fake->add(kPedalDisk, block(kPedalWholeSpec));
    fake->add(kPedalVolume, block(kPedalSpec));
    // Three objects were added but two events are expected, since a drive only contributes its
    // vendor and model.
    ASSERT_TRUE(waitUntil([&] { return events.size() == 2; }));
    EXPECT_EQ(kinds(), (QStringList { "appeared sdb", "appeared sdb1" }));
    EXPECT_EQ(events[1].disk.description, kPedalDescription);

    fake->remove(kPedalVolume);
    fake->remove(kPedalDisk);
    fake->remove(kPedalDrive);
    ASSERT_TRUE(waitUntil([&] { return events.size() == 4; }));
    EXPECT_EQ(kinds().mid(2), (QStringList { "disappeared sdb1", "disappeared sdb" }));
    // The last description goes with the disappearance, so a listener can tell what left.
    EXPECT_EQ(events[2].disk.description, kPedalDescription);
    // After a disk has left, describe() gives an empty map; the final description is available
    // only in the event itself.
    EXPECT_TRUE(watcher->describe(kPedalVolume).isEmpty());
    EXPECT_TRUE(watcher->disks().isEmpty());
}

TEST_F(UDisks2WatcherTest, VolumeWaitsForItsDriveSoItsFirstDescriptionNamesTheVendor)
{
    startAndWait();
    fake->add(kPedalVolume, block(kPedalSpec));
    // Without the round trip the next check could pass merely because the signal had not arrived
    // yet.
    settle();
    EXPECT_TRUE(events.isEmpty());
    fake->add(kPedalDrive, kPedalDriveIfaces);
    ASSERT_TRUE(waitUntil([&] { return !events.isEmpty(); }));
    EXPECT_EQ(kinds(), QStringList { "appeared sdb1" });
    EXPECT_EQ(events[0].disk.description, kPedalDescription);
}

TEST_F(UDisks2WatcherTest, ReportsLabelAndMountChangesOnly)
{
    fake->preset(kPedalDrive, kPedalDriveIfaces);
    fake->preset(kPedalVolume, block(kPedalSpec));
    startAndWait();
    events.clear();

    // Four changes, two events. The size is not part of a description, and setting the label to
    // "LIVE" again changes nothing; only the first label and the emptied mount points count.
    fake->setProperties(kPedalVolume, kBlock, { { "IdLabel", "LIVE" } });
    fake->setProperties(kPedalVolume, kBlock, { { "Size", QVariant::fromValue<quint64>(1) } });
    fake->setProperties(kPedalVolume, kBlock, { { "IdLabel", "LIVE" } });
    fake->setProperties(kPedalVolume, kFilesystem, { { "MountPoints", mountPointsValue({}) } });
    ASSERT_TRUE(waitUntil([&] { return events.size() == 2; }));
    // Gives an unwanted third event time to arrive before the list is compared.
    settle();
    ASSERT_EQ(kinds(), (QStringList { "changed sdb1", "changed sdb1" }));
    EXPECT_EQ(events[0].keys, QStringList { DiskKeys::VolumeName });
    EXPECT_EQ(events[0].disk.description.value(DiskKeys::VolumeName), "LIVE");
    EXPECT_EQ(events[1].keys, QStringList { DiskKeys::VolumePath });
    // An unmounted volume has no path entry at all, rather than an empty one.
    EXPECT_FALSE(events[1].disk.description.contains(DiskKeys::VolumePath));
    // Unmounted by the user after it appeared: it stays unmounted.
    EXPECT_TRUE(fake->mountCalls().isEmpty());
}

TEST_F(UDisks2WatcherTest, MountsAnUnmountedPedalVolumeOnceAndReportsTheMountPoint)
{
    fake->preset(kPedalDrive, kPedalDriveIfaces);
    fake->preset(kStickDrive, drive("SanDisk", "Cruzer Blade"));
    // An unmounted volume from another vendor, present from the start: it must be reported but not
    // mounted.
    fake->preset(kStickVolume, block(kStickSpec));
    startAndWait();
    fake->add(kPedalVolume, block(kPedalUnmountedSpec));

    // The pedal makes two of the three events: it appears without a path, and the path follows as
    // a change once the mount is done.
    ASSERT_TRUE(waitUntil([&] { return events.size() == 3; }));
    settle();
    EXPECT_EQ(kinds(), (QStringList { "appeared sdc1", "appeared sdb1", "changed sdb1" }));
    EXPECT_FALSE(events[1].disk.description.contains(DiskKeys::VolumePath));
    EXPECT_EQ(events[2].keys, QStringList { DiskKeys::VolumePath });
    EXPECT_EQ(events[2].disk.description, kPedalDescription);
    // Only the pedal, and only once although the reply and the property change both say so.
    EXPECT_EQ(fake->mountCalls(), QStringList { kPedalVolume });
}

TEST_F(UDisks2WatcherTest, LeavesVolumesUnmountedWhenToldTo)
{
    fake->preset(kPedalDrive, kPedalDriveIfaces);
    fake->preset(kPedalVolume, block(kPedalUnmountedSpec));
    // An empty filter switches automatic mounting off. It has to be set here, before
    // startAndWait() starts this same watcher.
    makeWatcher().setMountFilter({});
    startAndWait();
    settle();
    EXPECT_EQ(kinds(), QStringList { "appeared sdb1" });
    EXPECT_TRUE(fake->mountCalls().isEmpty());
}

TEST_F(UDisks2WatcherTest, DaemonRestartReportsDisksGoneAndBack)
{
    fake->preset(kPedalDrive, kPedalDriveIfaces);
    fake->preset(kPedalVolume, block(kPedalSpec));
    startAndWait();
    // Takes the whole service off the bus without removing its objects one by one, so the watcher
    // must infer from the missing service that its disks are gone.
    fake.reset();
    ASSERT_TRUE(waitUntil([&] { return events.size() == 2; }));
    EXPECT_EQ(kinds(), (QStringList { "appeared sdb1", "disappeared sdb1" }));

    // The objects go in through the constructor, so no separate preset() has to beat the watcher's
    // first look at the new service.
    fake = std::make_unique<FakeUDisks2>(bus.address(),
        QMap<QString, Interfaces> { { kPedalDrive, kPedalDriveIfaces }, { kPedalVolume, block(kPedalSpec) } });
    ASSERT_TRUE(waitUntil([&] { return events.size() == 3; }));
    EXPECT_EQ(kinds().last(), "appeared sdb1");
    EXPECT_EQ(events.last().disk.description, kPedalDescription);
}

TEST_F(UDisks2WatcherTest, WithoutUDisks2ItIsReadyWithAReason)
{
    fake.reset();
    startAndWait();
    // A missing service is not silence: the watcher becomes ready with no disks and keeps the
    // reason in errorString().
    EXPECT_FALSE(watcher->errorString().isEmpty());
    EXPECT_TRUE(events.isEmpty());
}

// Waits for the answer of an eject; nullopt when none came.
std::optional<QString> ejectAndWait(DiskWatcher& watcher, const QString& disk)
{
    // Three outcomes are kept apart: no value when no answer came, an empty string for success,
    // and a message for a failure.
    std::optional<QString> answer;
    watcher.eject(disk, [&](const QString& error) { answer = error; });
    // Never from within the call: the window's flow relies on it.
    if (answer)
        return QStringLiteral("answered from within eject()");
    testsupport::waitUntil([&] { return answer.has_value(); });
    return answer;
}

// The volume is unmounted before its drive is powered off, each on its own object.
TEST_F(UDisks2WatcherTest, EjectUnmountsTheVolumeThenPowersOffItsDrive)
{
    fake->preset(kPedalDrive, kPedalDriveIfaces);
    fake->preset(kPedalDisk, block(kPedalWholeSpec));
    fake->preset(kPedalVolume, block(kPedalSpec));
    startAndWait();

    // An optional that holds an empty string, which is success; an optional without a value would
    // mean that no answer came.
    EXPECT_EQ(ejectAndWait(*watcher, kPedalVolume), std::optional<QString>(QString()));
    // The calls are logged in one list, so the comparison also proves the order: cutting the power
    // before the unmount could lose data not yet written.
    EXPECT_EQ(fake->ejectCalls(), (QStringList { "Unmount " + kPedalVolume, "PowerOff " + kPedalDrive }));
    ASSERT_TRUE(waitUntil([&] { return watcher->disks().isEmpty(); }));
    EXPECT_TRUE(kinds().contains("disappeared sdb1"));
}

// A program that keeps a file open on the volume: the pedal stays mounted and powered, and the
// user hears who holds it.
TEST_F(UDisks2WatcherTest, EjectOfABusyVolumeNamesTheHolderAndLeavesThePedalMounted)
{
    fake->preset(kPedalDrive, kPedalDriveIfaces);
    fake->preset(kPedalVolume, block(kPedalSpec));
    fake->setBusy(kPedalVolume, "Error unmounting /dev/sdb1: target is busy: audacity (process 4711).");
    startAndWait();

    EXPECT_EQ(ejectAndWait(*watcher, kPedalVolume),
        std::optional<QString>("The pedal is in use by another program (Error unmounting /dev/sdb1: target is busy: "
                               "audacity (process 4711)): close it, then eject again."));
    // A failed unmount must end the eject: a PowerOff here would cut off a volume that is still in
    // use.
    EXPECT_EQ(fake->ejectCalls(), QStringList { "Unmount " + kPedalVolume });
    settle();
    EXPECT_EQ(watcher->describe(kPedalVolume), kPedalDescription);
}

TEST_F(UDisks2WatcherTest, EjectOfADiskThatIsNotThereAsksForThePedal)
{
    // The bus and the service are there but no disk is, so the refusal must come from the watcher
    // itself and no call may reach the service.
    startAndWait();
    EXPECT_EQ(ejectAndWait(*watcher, kPedalVolume), std::optional<QString>("Please connect your Brumo+."));
    EXPECT_TRUE(fake->ejectCalls().isEmpty());
}

// Keeps messages and titles in one list to show their order; the prefix tells the two apart, as
// both can contain the model's name.
class RecordingPresenter : public ConnectionPresenter {
public:
    QStringList calls;
    void deviceConnectionTips(const QString& m) override { calls << m; }
    void setWindowTitle(const QString& t) override { calls << "title " + t; }
};

// The connection follows the mount that the watcher asked for.
TEST_F(UDisks2WatcherTest, ConnectionGetsTheVolumeRootOnceTheVolumeIsMounted)
{
    QTemporaryDir dir;
    QSettings settings(dir.filePath("prefs.ini"), QSettings::IniFormat);
    // Holds the pedal's trimmed model name; the drive gives it with trailing spaces, so the match
    // depends on the watcher removing them.
    settings.setValue(AppSettings::kDeviceArrayKey, QStringList { "Brumo+" });
    ConnectionState state;
    NotificationCenter center;
    ScriptedDialogs dialogs;
    RecordingUrlOpener opener;
    RecordingPresenter presenter;
    fake->preset(kPedalDrive, kPedalDriveIfaces);
    fake->preset(kPedalVolume, block(kPedalUnmountedSpec));
    // The detector starts the watcher itself, so startAndWait() is not used here. The watcher
    // belongs to the fixture and outlives this local detector.
    VolumeDetector detector(makeWatcher(), state, &center, dialogs, opener, settings, presenter);
    detector.start();

    ASSERT_TRUE(waitUntil([&] { return state.DidDconnectVolume(); }));
    EXPECT_EQ(state.volumeName(), std::optional<QString>("BRUMO"));
    // A second wait is needed because the connection may be reported while the volume is still
    // unmounted; the root follows with the mount point.
    ASSERT_TRUE(waitUntil([&] { return !state.volumeRoot().isEmpty(); }));
    EXPECT_EQ(state.volumeRoot(), "/media/test/BRUMO");
    // The later mount must not repeat the message or the title: one connection, one pair of calls.
    EXPECT_EQ(presenter.calls, (QStringList { "Brumo+ successfully connected.", "title Brumo+" }));

    fake->remove(kPedalVolume);
    ASSERT_TRUE(waitUntil([&] { return !state.DidDconnectVolume(); }));
    EXPECT_EQ(presenter.calls.last(), "Brumo+ disconnected.");
}

// brumoctl finds the same volumes through DBUS_SYSTEM_BUS_ADDRESS.
TEST_F(UDisks2WatcherTest, BrumoctlDevicesListsPedalVolumesOnly)
{
    QTemporaryDir home;
    const QStringList env { "DBUS_SYSTEM_BUS_ADDRESS=" + bus.address(), "XDG_CONFIG_HOME=" + home.path(),
        "XDG_CACHE_HOME=" + home.path() };
    fake->preset(kLoop, block(kLoopSpec));
    fake->preset(kPedalDrive, kPedalDriveIfaces);
    fake->preset(kPedalDisk, block(kPedalWholeSpec));
    fake->preset(kPedalVolume, block(kPedalSpec));
    fake->preset(kStickDrive, drive("SanDisk", "Cruzer Blade"));
    // This one is mounted, so leaving it out of the list must be due to its vendor and model and
    // not to a missing path.
    fake->preset(kStickVolume, block({ "sdc1", "9F00-0001", "STICK", kStickDrive, true, { "/media/test/STICK" } }));

    auto r = testsupport::runBrumoctl({ "devices" }, env);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "volume\tBRUMO\tBrumo+\t/media/test/BRUMO\tsupported\n");

    // An older pedal model, not mounted: listed, not supported, and looking does not mount it.
    const QString oldDrive = drivePath("VARNOK_Brumo_0002");
    // Added after the first run. The next run is a new process and reads the objects afresh.
    fake->preset(oldDrive, drive("VARNOK", "Brumo"));
    fake->preset(blockPath("sdd1"), block({ "sdd1", "11AA-22BB", "OLD", oldDrive, true, {} }));
    r = testsupport::runBrumoctl({ "--json", "devices" }, env);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonArray volumes = QJsonDocument::fromJson(r.out).object().value("volumes").toArray();
    // The loop device, the whole pedal disk and the other vendor's volume are left out, so two of
    // the five blocks remain.
    ASSERT_EQ(volumes.size(), 2) << r.out.toStdString();
    EXPECT_EQ(volumes[0].toObject().value("mountPoint").toString(), "/media/test/BRUMO");
    EXPECT_TRUE(volumes[0].toObject().value("supported").toBool());
    EXPECT_EQ(volumes[1].toObject().value("label").toString(), "OLD");
    EXPECT_EQ(volumes[1].toObject().value("model").toString(), "Brumo");
    // toString() gives an empty string for a missing key too, so either form of "not mounted"
    // passes.
    EXPECT_EQ(volumes[1].toObject().value("mountPoint").toString(), "");
    EXPECT_FALSE(volumes[1].toObject().value("supported").toBool());
    EXPECT_TRUE(fake->mountCalls().isEmpty());
}

// A command that needs the pedal takes the first supported pedal volume and, when nobody has
// mounted it, mounts it and waits for the mount point.
TEST_F(UDisks2WatcherTest, BrumoctlCommandsUseTheDetectedPedalVolume)
{
    QTemporaryDir home;
    const QStringList env { "DBUS_SYSTEM_BUS_ADDRESS=" + bus.address(), "XDG_CONFIG_HOME=" + home.path(),
        "XDG_CACHE_HOME=" + home.path() };
    const QString media = home.filePath("media");
    // A real volume on disk in the folder where the fake will mount the pedal, so the tool finds
    // actual loops after the mount.
    ASSERT_TRUE(SimPedalVolume(media + "/BRUMO").ensureCreated());
    fake->setMountRoot(media);
    const QString oldDrive = drivePath("VARNOK_Brumo_0002");
    fake->preset(oldDrive, drive("VARNOK", "Brumo"));
    // The unsupported pedal is already mounted and its device name sorts before sdb1. A tool that
    // took the first pedal, or the first mounted one, would pick it by mistake.
    fake->preset(blockPath("sda1"), block({ "sda1", "11AA-22BB", "OLD", oldDrive, true, { "/media/test/OLD" } }));
    fake->preset(kPedalDrive, kPedalDriveIfaces);
    fake->preset(kPedalVolume, block(kPedalUnmountedSpec));

    const QString out = home.filePath("bank0.wav");
    const auto r = testsupport::runBrumoctl({ "export", "BANK0", out }, env);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // One mount, of the supported pedal; the older one is left alone.
    EXPECT_EQ(fake->mountCalls(), QStringList { kPedalVolume });
    // Compared byte for byte with the loop on the volume, so the export must not re-encode the
    // sound.
    EXPECT_EQ(testsupport::readAll(out), testsupport::readAll(media + "/BRUMO/BANK0/LOOPER.WAV"));

    // Now the older pedal is the only one left. It does not count as connected, so the command
    // must fail and ask for the supported model.
    fake->remove(kPedalVolume);
    const auto none = testsupport::runBrumoctl({ "export", "BANK0", home.filePath("again.wav") }, env);
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_TRUE(none.err.contains("Please connect your Brumo+.")) << none.err.toStdString();
}

// brumoctl eject through UDisks2: a busy volume is refused with its holder and left mounted,
// once free it is unmounted and its drive powered off.
TEST_F(UDisks2WatcherTest, BrumoctlEjectNamesTheHolderThenEjects)
{
    QTemporaryDir home;
    const QStringList env { "DBUS_SYSTEM_BUS_ADDRESS=" + bus.address(), "XDG_CONFIG_HOME=" + home.path(),
        "XDG_CACHE_HOME=" + home.path() };
    const QString media = home.filePath("media");
    ASSERT_TRUE(SimPedalVolume(media + "/BRUMO").ensureCreated());
    fake->preset(kPedalDrive, kPedalDriveIfaces);
    // Mounted from the start, at the temporary volume, so the eject needs no mount of its own; the
    // check at the end confirms that none was made.
    fake->preset(kPedalVolume, block({ "sdb1", "5A1E-0C3D", "BRUMO", kPedalDrive, true, { media + "/BRUMO" } }));
    fake->setBusy(kPedalVolume, "target is busy: audacity (process 4711)");

    const auto busy = testsupport::runBrumoctl({ "eject" }, env);
    EXPECT_EQ(busy.exitCode, 1);
    EXPECT_EQ(QString::fromUtf8(busy.err),
        "The pedal is in use by another program (target is busy: audacity (process 4711)): close it, then eject "
        "again.\n");
    // The tool stopped after the refused unmount and did not go on to power the drive off.
    EXPECT_EQ(fake->ejectCalls(), QStringList { "Unmount " + kPedalVolume });

    // An empty message clears the busy state, as if the other program had closed its file.
    fake->setBusy(kPedalVolume, {});
    const auto done = testsupport::runBrumoctl({ "eject" }, env);
    EXPECT_EQ(done.exitCode, 0) << done.err.toStdString();
    // The hint goes to stderr even on success, which keeps stdout free for data.
    EXPECT_EQ(QString::fromUtf8(done.err), "You can unplug the pedal now.\n");
    // The log covers both runs: the first Unmount is the refused one, and the other two entries
    // belong to the successful eject.
    EXPECT_EQ(fake->ejectCalls(),
        (QStringList { "Unmount " + kPedalVolume, "Unmount " + kPedalVolume, "PowerOff " + kPedalDrive }));
    EXPECT_TRUE(fake->mountCalls().isEmpty());
}

TEST_F(UDisks2WatcherTest, BrumoctlDevicesFailsClearlyWithoutUDisks2)
{
    // The bus stays up and only the service is gone, so the tool does connect and has to notice
    // that nobody answers for UDisks2.
    fake.reset();
    QTemporaryDir home;
    const auto r = testsupport::runBrumoctl(
        { "devices" }, { "DBUS_SYSTEM_BUS_ADDRESS=" + bus.address(), "XDG_CONFIG_HOME=" + home.path() });
    EXPECT_EQ(r.exitCode, 1);
    // With empty output and exit code 1, a script can tell this failure from a run that found no
    // pedal.
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_TRUE(r.err.contains("udisks2")) << r.err.toStdString();
}

} // namespace
