/*
 * Drives the volume detector with scripted disk events and checks what the rest of the program
 * would notice. Notifications, tips, titles, alerts and opened pages go into one shared log, so
 * their order across different interfaces can be compared as a single list. Each logged
 * notification also carries the connection state at that moment, which pins down whether the state
 * changed before or after it. Most sequences are rows of a table run by one parameterized test;
 * the separate tests cover settings, the alert's answer and events that arrive while another is
 * being handled.
 */
#include "device/VolumeDetector.h"

#include "device/AppSettings.h"
#include "device/ConnectionPresenter.h"
#include "device/ConnectionState.h"
#include "platform/NotificationCenter.h"
#include "platform/ScriptedDialogs.h"

#include <QSettings>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>

// Readable failure messages for texts and lists of texts.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

// Both the table's expected logs and the alert test compare this text in full.
const QString kIncompatible = QStringLiteral(
    "The current app version is not compatible with your device. Please update your app to the latest version.");

// Disk events as a test writes them.
class ScriptedDiskWatcher : public DiskWatcher {
public:
    // Disks that are reported when the watch starts. The appear and disappear helpers do not
    // change this list.
    QList<Disk> present;
    int starts = 0;

    // Reports the disks already present in list order and then signals ready, all before start()
    // returns.
    void start() override
    {
        ++starts;
        for (const Disk& d : present)
            emit diskAppeared(d);
        emit ready();
    }
    // Looks only in the present list, so a disk announced through appear() alone gets an empty
    // description.
    QVariantMap describe(const QString& bsdName) const override
    {
        for (const Disk& d : present)
            if (d.bsdName == bsdName)
                return d.description;
        return {};
    }
    // These helpers just emit the signal, so a test may report any disk, whether or not it was
    // announced before.
    void appear(const Disk& d) { emit diskAppeared(d); }
    void change(const Disk& d, const QStringList& keys) { emit diskDescriptionChanged(d, keys); }
    void disappear(const Disk& d) { emit diskDisappeared(d); }
};

// Builds a disk whose empty arguments are left out of the description instead of being stored as
// empty text. That is how a missing label, mount point or vendor is expressed.
Disk volume(const QString& name, const QString& vendor, const QString& model, const QString& label,
    const QString& mountPoint, const QString& uuid = QStringLiteral("5A1E-0C3D"))
{
    QVariantMap d;
    if (!uuid.isEmpty())
        d.insert(DiskKeys::VolumeUUID, uuid);
    if (!vendor.isEmpty())
        d.insert(DiskKeys::DeviceVendor, vendor);
    if (!model.isEmpty())
        d.insert(DiskKeys::DeviceModel, model);
    if (!label.isEmpty())
        d.insert(DiskKeys::VolumeName, label);
    if (!mountPoint.isEmpty())
        d.insert(DiskKeys::VolumePath, mountPoint);
    return { name, d };
}

// These disks are copied into the case table while globals are being initialized, in order of
// definition within the file, so they have to stay above it.
const Disk kPedal = volume("sdb1", "VARNOK", "Brumo+", "BRUMO", "/media/u/BRUMO");
// The whole disk has vendor and model but no volume UUID, label or mount point, and must be
// ignored when it is reported before its volume.
const Disk kPedalWholeDisk = volume("sdb", "VARNOK", "Brumo+", "", "", "");
// Uses the same device name as kPedal, so a later change event with kPedal's description counts as
// the same disk being mounted.
const Disk kPedalUnmounted = volume("sdb1", "VARNOK", "Brumo+", "BRUMO", "");
const Disk kPedalNoLabel = volume("sdb1", "VARNOK", "Brumo+", "", "/media/u/disk");
// Right vendor but a model outside the fixture's list, which leads to the incompatibility alert,
// not to silence.
const Disk kOldModel = volume("sdc1", "VARNOK", "Brumo", "OLD", "/media/u/OLD", "11AA-22BB");
const Disk kStick = volume("sdd1", "SanDisk", "Cruzer Blade", "STICK", "/media/u/STICK", "9F00-0001");
// Has a UUID, a label and a mount point, but neither vendor nor model.
const Disk kLoop = volume("loop7", "", "", "snapd", "/snap/core/1", "0fd2c3a4-0000");

// Works on its own copy, so the shared constants stay unchanged. An empty value removes the key,
// matching how volume() treats empty arguments.
Disk with(Disk d, const QString& key, const QString& value)
{
    if (value.isEmpty())
        d.description.remove(key);
    else
        d.description.insert(key, value);
    return d;
}

// One log of everything the detection does that others see, in order. Each notification also
// records the connection state its handler finds.
struct Recorder : ConnectionPresenter {
    QStringList log;
    // Has to be set before the first notification, because post() reads through it without a
    // check; the fixture's constructor does so.
    const ConnectionState* state = nullptr;

    void deviceConnectionTips(const QString& message) override { log << "tips:" + message; }
    void setWindowTitle(const QString& title) override { log << "title:" + title; }
    void post(const char* name)
    {
        log << QStringLiteral("post:%1 c=%2 m=%3 v=%4 r=%5")
                   .arg(QLatin1String(name))
                   .arg(state->DidDconnectVolume() ? 1 : 0)
                   .arg(state->DADeviceModel().value_or(QStringLiteral("<none>")),
                       state->volumeName().value_or(QStringLiteral("<none>")), state->volumeRoot());
    }
};

// Adds the alert to the shared log before it is answered, so that events fired from whileOpen fall
// between the alert and its result.
class LoggingDialogs : public ScriptedDialogs {
public:
    QStringList* log = nullptr;
    std::function<void()> whileOpen; // what arrives while the modal alert runs its own loop
    int runAlert(const Alert& alert) override
    {
        *log << "alert:" + alert.informativeText;
        // Runs before the answer is returned, when the detector is still inside its call to
        // runAlert.
        if (whileOpen)
            whileOpen();
        return ScriptedDialogs::runAlert(alert);
    }
};

// Logs the page next to the alert that led to it, then lets the base class record the URL.
class LoggingUrlOpener : public RecordingUrlOpener {
public:
    QStringList* log = nullptr;
    bool openUrl(const QUrl& url) override
    {
        *log << "open:" + url.toString();
        return RecordingUrlOpener::openUrl(url);
    }
};

// Everything the detector is given is declared before it, so it is built last and destroyed first.
// The settings live in a temporary file and do not touch the user's own.
struct Fixture {
    QTemporaryDir dir;
    QSettings settings { dir.filePath("prefs.ini"), QSettings::IniFormat };
    ScriptedDiskWatcher watcher;
    ConnectionState state;
    NotificationCenter center;
    LoggingDialogs dialogs;
    LoggingUrlOpener opener;
    Recorder presenter;
    VolumeDetector detector { watcher, state, &center, dialogs, opener, settings, presenter };

    Fixture()
    {
        // Stores a list with one supported model; tests that need another list replace it before
        // they start the detector.
        settings.setValue(AppSettings::kDeviceArrayKey, QStringList { QStringLiteral("Brumo+") });
        // The recorder and the two logging helpers hold plain pointers, which are joined here to
        // the one log.
        presenter.state = &state;
        dialogs.log = &presenter.log;
        opener.log = &presenter.log;
        QObject::connect(&center, &NotificationCenter::downloadPlist, [this] { presenter.post("downloadPlist"); });
        QObject::connect(&center, &NotificationCenter::CloseTime, [this] { presenter.post("CloseTime"); });
        QObject::connect(&center, &NotificationCenter::updateLogoImage, [this] { presenter.post("updateLogoImage"); });
        QObject::connect(&center, &NotificationCenter::removeBarProgressIndicator,
            [this] { presenter.post("removeBarProgressIndicator"); });
        // None of the expected sequences contains this notification, so a detector that posted it
        // would fail the comparison.
        QObject::connect(
            &center, &NotificationCenter::getModleNotification, [this] { presenter.post("getModleNotification"); });
    }
};

const QString kSupport = AppSettings::defaultSupportPageUrl().toString();

// The tip comes first, then the notification with the state already connected, and the title last.
// The label and root are parameters because a pedal may have no label or may not be mounted yet.
QStringList connected(const QString& label = "BRUMO", const QString& root = "/media/u/BRUMO")
{
    return { "tips:Brumo+ successfully connected.",
        QStringLiteral("post:downloadPlist c=1 m=Brumo+ v=%1 r=%2").arg(label, root), "title:Brumo+" };
}

// CloseTime is posted while the old state still stands; the later notifications see c=0 and an
// empty model. Label and root keep their old values throughout. For a device that was refused,
// wasConnected is false, so the first entry also has c=0.
QStringList disconnected(const QString& model = "Brumo+", const QString& label = "BRUMO",
    const QString& root = "/media/u/BRUMO", bool wasConnected = true)
{
    const QString before = QStringLiteral("c=%1 m=%2 v=%3 r=%4").arg(wasConnected ? 1 : 0).arg(model, label, root);
    const QString after = QStringLiteral("c=0 m= v=%1 r=%2").arg(label, root);
    return { "post:CloseTime " + before, "title:NO Device", "post:updateLogoImage " + after,
        "tips:" + model + " disconnected.", "post:removeBarProgressIndicator " + after };
}

// Expects the alert to be answered with its button, which opens the page; the default is the
// built-in support address.
QStringList incompatible(const QString& url = kSupport)
{
    return { "alert:" + kIncompatible, "open:" + url };
}

// The state expected after the last event, which catches silent changes such as a new label that
// leaves no trace in the log.
struct Final {
    bool connected;
    QString model; // "<none>" when unset
    QString label;
    QString root;
};

// One row of the table: the disks present at the start, the events that follow, and the log and
// state they must produce.
struct Case {
    const char* name;
    QList<Disk> present;
    std::function<void(ScriptedDiskWatcher&)> act;
    QStringList expected;
    Final final;
};

QString orNone(const std::optional<QString>& v)
{
    return v.value_or(QStringLiteral("<none>"));
}

class DetectionFlow : public ::testing::TestWithParam<Case> { };

// The whole log is compared, so an extra or repeated notification fails just as a missing one
// does.
TEST_P(DetectionFlow, NotifiesInOrderAndKeepsTheConnection)
{
    const Case& c = GetParam();
    Fixture f;
    f.watcher.present = c.present;
    f.detector.start();
    c.act(f.watcher);

    EXPECT_EQ(f.presenter.log, c.expected);
    EXPECT_EQ(f.state.DidDconnectVolume(), c.final.connected);
    EXPECT_EQ(orNone(f.state.DADeviceModel()), c.final.model);
    EXPECT_EQ(orNone(f.state.volumeName()), c.final.label);
    EXPECT_EQ(f.state.volumeRoot(), c.final.root);
}

// Cases without further events need a real function here, since calling an empty std::function
// throws.
void nothing(ScriptedDiskWatcher&) { }

// Some rows differ in state alone. A pedal that appears unmounted connects with an empty root, and
// the later mount fills in the root without a second notification; a renamed volume updates the
// label just as quietly. A refused model is recorded when nothing is connected, but leaves the
// state of a connected pedal untouched.
const Case kCases[] = {
    { "PedalAppears", {}, [](auto& w) { w.appear(kPedal); }, connected(),
        { true, "Brumo+", "BRUMO", "/media/u/BRUMO" } },
    { "PedalPresentAtStart", { kPedalWholeDisk, kPedal }, nothing, connected(),
        { true, "Brumo+", "BRUMO", "/media/u/BRUMO" } },
    { "WholeDiskWithoutVolumeIsIgnored", {}, [](auto& w) { w.appear(kPedalWholeDisk); }, {},
        { false, "<none>", "<none>", "" } },
    { "OtherVendorIsIgnored", {}, [](auto& w) { w.appear(kStick); }, {}, { false, "<none>", "<none>", "" } },
    { "VendorTestIsWholeAndCaseSensitive", {},
        [](auto& w) {
            // Different case must not match, and neither must a longer vendor text that merely
            // begins with the right name.
            w.appear(with(kPedal, DiskKeys::DeviceVendor, "varnok"));
            w.appear(with(kPedal, DiskKeys::DeviceVendor, "VARNOK-X"));
        },
        {}, { false, "<none>", "<none>", "" } },
    { "UnsupportedModelShowsTheAlert", {}, [](auto& w) { w.appear(kOldModel); }, incompatible(),
        { false, "Brumo", "OLD", "/media/u/OLD" } },
    { "ModelTestIsCaseSensitive", {}, [](auto& w) { w.appear(with(kPedal, DiskKeys::DeviceModel, "BRUMO+")); },
        incompatible(), { false, "BRUMO+", "BRUMO", "/media/u/BRUMO" } },
    { "UnsupportedModelLeavesTheConnectedPedalAlone", { kPedal }, [](auto& w) { w.appear(kOldModel); },
        connected() + incompatible(), { true, "Brumo+", "BRUMO", "/media/u/BRUMO" } },
    { "OtherStickPluggedAndPulledWhilePedalStays", { kPedal },
        [](auto& w) {
            // Pulling a disk counts as a disconnect only if it is the one being tracked, here sdb1
            // and not sdd1.
            w.appear(kStick);
            w.disappear(kStick);
        },
        connected(), { true, "Brumo+", "BRUMO", "/media/u/BRUMO" } },
    { "LoopDevicesComeAndGoWhilePedalStays", { kLoop, kPedal },
        [](auto& w) {
            // The loop device is pulled, returns and is pulled again, and none of it may disturb
            // the pedal.
            w.disappear(kLoop);
            w.appear(kLoop);
            w.disappear(kLoop);
        },
        connected(), { true, "Brumo+", "BRUMO", "/media/u/BRUMO" } },
    { "PedalVolumeRenamed", { kPedal },
        [](auto& w) { w.change(with(kPedal, DiskKeys::VolumeName, "LIVE"), { DiskKeys::VolumeName }); }, connected(),
        { true, "Brumo+", "LIVE", "/media/u/BRUMO" } },
    { "OtherDiskRenamedLeavesThePedalName", { kPedal, kStick },
        [](auto& w) { w.change(with(kStick, DiskKeys::VolumeName, "MUSIC"), { DiskKeys::VolumeName }); }, connected(),
        { true, "Brumo+", "BRUMO", "/media/u/BRUMO" } },
    { "PedalMountedAfterItAppeared", { kPedalUnmounted }, [](auto& w) { w.change(kPedal, { DiskKeys::VolumePath }); },
        connected("BRUMO", ""), { true, "Brumo+", "BRUMO", "/media/u/BRUMO" } },
    { "PedalWithoutLabel", {}, [](auto& w) { w.appear(kPedalNoLabel); }, connected("<none>", "/media/u/disk"),
        { true, "Brumo+", "<none>", "/media/u/disk" } },
    { "PedalPulled", { kPedal }, [](auto& w) { w.disappear(kPedal); }, connected() + disconnected(),
        { false, "", "BRUMO", "/media/u/BRUMO" } },
    { "PedalPulledAndPluggedAgain", { kPedal },
        [](auto& w) {
            // Plugging in the same disk again must give the full connect sequence, so nothing left
            // from the first connection may suppress it.
            w.disappear(kPedal);
            w.appear(kPedal);
        },
        connected() + disconnected() + connected(), { true, "Brumo+", "BRUMO", "/media/u/BRUMO" } },
    { "UnsupportedDevicePulled", {},
        [](auto& w) {
            // A refused device is tracked as well, so pulling it runs the disconnect sequence
            // although it was never connected.
            w.appear(kOldModel);
            w.disappear(kOldModel);
        },
        incompatible() + disconnected("Brumo", "OLD", "/media/u/OLD", false), { false, "", "OLD", "/media/u/OLD" } },
    { "SecondPedalTakesOverAndTheFirstOneIsThenIgnored", { kPedal },
        [](auto& w) {
            // The newcomer becomes the tracked disk without a disconnect for the first pedal,
            // whose removal then concerns a disk no longer tracked.
            w.appear(volume("sde1", "VARNOK", "Brumo+", "BRUMO2", "/media/u/BRUMO2"));
            w.disappear(kPedal);
        },
        connected() + connected("BRUMO2", "/media/u/BRUMO2"), { true, "Brumo+", "BRUMO2", "/media/u/BRUMO2" } },
};

// The case name becomes part of the test name, so it has to be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, DetectionFlow, ::testing::ValuesIn(kCases), [](const auto& info) { return std::string(info.param.name); });

TEST(VolumeDetector, StartsTheWatchOnlyWhenAsked)
{
    Fixture f;
    f.watcher.present = { kPedal };
    // Building the detector must not start the watch, otherwise the disk in the list would already
    // have been reported.
    EXPECT_EQ(f.watcher.starts, 0);
    EXPECT_TRUE(f.presenter.log.isEmpty());
    f.detector.start();
    EXPECT_EQ(f.watcher.starts, 1);
    EXPECT_EQ(f.presenter.log, connected());
}

TEST(VolumeDetector, IncompatibilityAlertAndItsUpdateButton)
{
    Fixture f;
    // A stored address takes the place of the default support page.
    f.settings.setValue(AppSettings::kSupportPageUrlKey, "https://support.example.org/brumo");
    f.detector.start();
    f.watcher.appear(kOldModel);
    ASSERT_EQ(f.dialogs.alerts.size(), 1);
    const auto& alert = f.dialogs.alerts.first();
    EXPECT_EQ(alert.style, Dialogs::Style::Warning);
    EXPECT_EQ(alert.messageText, QString());
    EXPECT_EQ(alert.informativeText, kIncompatible);
    EXPECT_EQ(alert.buttons, QStringList { "Update" });
    EXPECT_EQ(f.opener.opened, QList<QUrl> { QUrl("https://support.example.org/brumo") });

    // Closed some other way (the window went away): no browser.
    f.dialogs.alertAnswers = { -1 };
    f.watcher.appear(kOldModel);
    EXPECT_EQ(f.dialogs.alerts.size(), 2);
    EXPECT_EQ(f.opener.opened.size(), 1);
}

// Covers a missing list, a value of the wrong type and a list with one entry that is not text. The
// last one holds the right model too, yet a single bad entry makes the whole list unusable.
TEST(VolumeDetector, MissingOrMalformedModelListRefusesEveryModel)
{
    for (const QVariant& stored :
        { QVariant(), QVariant(42), QVariant(QVariantList { QVariant(QStringLiteral("Brumo+")), QVariant(3) }) }) {
        // A new fixture for each value keeps the logs apart. Its constructor stores a valid list,
        // which is why the missing case has to remove the key.
        Fixture f;
        if (stored.isValid())
            f.settings.setValue(AppSettings::kDeviceArrayKey, stored);
        else
            f.settings.remove(AppSettings::kDeviceArrayKey);
        f.detector.start();
        f.watcher.appear(kPedal);
        EXPECT_EQ(f.presenter.log, incompatible()) << stored.toString().toStdString();
        EXPECT_FALSE(f.state.DidDconnectVolume());
    }
}

TEST(VolumeDetector, AnyEntryOfTheModelListIsAccepted)
{
    Fixture f;
    f.settings.setValue(AppSettings::kDeviceArrayKey, QStringList { "Brumo", "Brumo+", "Brumo Mini" });
    f.detector.start();
    f.watcher.appear(kOldModel);
    EXPECT_TRUE(f.state.DidDconnectVolume());
    EXPECT_EQ(f.presenter.log.last(), "title:Brumo");
    // The tracked disk is identified by its device name, not by its label or mount point.
    EXPECT_EQ(f.detector.currentDisk(), "sdc1");
}

// A modal box runs its own event loop, so disk events reach us while one is open; they wait
// until the event being handled is finished, as they would behind a truly modal box.
TEST(VolumeDetector, EventsArrivingWhileTheAlertIsOpenWaitForIt)
{
    Fixture f;
    f.watcher.present = { kPedal };
    f.detector.start();
    // Pulls the connected pedal from inside the alert. Handled at once, its CloseTime entry would
    // land between the alert and the opened page; the expected log has the page first.
    f.dialogs.whileOpen = [&] { f.watcher.disappear(kPedal); };
    f.watcher.appear(kOldModel);
    EXPECT_EQ(f.presenter.log, connected() + incompatible() + disconnected());
}

TEST(VolumeDetector, EventsArrivingInsideTheManifestCheckWaitForTheTitle)
{
    Fixture f;
    bool once = true;
    // The fixture connected its recorder earlier, and Qt calls slots in the order of connection,
    // so the notification is logged before this handler pulls the disk.
    QObject::connect(&f.center, &NotificationCenter::downloadPlist, [&] {
        // Lets the removal happen once, even if the notification were posted again.
        if (std::exchange(once, false))
            f.watcher.disappear(kPedal);
    });
    f.detector.start();
    f.watcher.appear(kPedal);
    // The title entry still belongs to the connect sequence, so the removal must wait until that
    // has been set; otherwise the window would end up showing a pedal that is gone.
    EXPECT_EQ(f.presenter.log, connected() + disconnected());
    EXPECT_FALSE(f.state.DidDconnectVolume());
    // After the delayed removal no disk is tracked any more.
    EXPECT_EQ(f.detector.currentDisk(), QString());
}

} // namespace
