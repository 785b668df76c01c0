// The firmware update as the window shows it, in the real widgets against the simulated
// pedal: the fields filled when the HID interface arrives, the Upgrade button, the progress
// overlay from the first acknowledgement, and the clean-up after the verdict.
#include "app/FirmwarePresenter.h"

#include "DemoWindow.h"
#include "TestSupport.h"
#include "app/AppWindow.h"
#include "app/BrumoDeviceView.h"
#include "app/DeviceViewCompanions.h"
#include "app/LibraryFlows.h"
#include "app/UnfinishedUpdateNote.h"
#include "app/WindowActions.h"
#include "device/AppSettings.h"
#include "device/ConnectionState.h"
#include "firmware/FirmwareImage.h"
#include "formats/PedalIdentity.h"
#include "platform/NotificationCenter.h"
#include "platform/ScriptedDialogs.h"
#include "platform/Timer.h"
#include "platform/sim/ClockedAudioOutput.h"
#include "platform/sim/SimDiskWatcher.h"
#include "platform/sim/SimHidPedal.h"
#include "ui/BankTableView.h"
#include "ui/NewBGColorButton.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <optional>

namespace {

using testsupport::waitUntil;

// A scripted dialog that lets a test look at the window at the moment a box comes up. What the
// window shows then, such as the overlay or the table's rows, may be gone once the box has been
// answered.
class HookedDialogs : public ScriptedDialogs {
public:
    std::function<void(const Alert&)> onAlert;
    int runAlert(const Alert& alert) override
    {
        // The hook runs before the scripted answer is given, so the caller of runAlert has not
        // gone on yet. With no hook set the class acts as plain ScriptedDialogs.
        if (onAlert)
            onAlert(alert);
        return ScriptedDialogs::runAlert(alert);
    }
};

// The program over a simulated pedal with both its volume and its HID interface, built so that the
// window can be closed and started again. Everything but the window lives in this struct, so the
// settings, the recorded alerts and the pedal's state carry over from one start to the next.
struct FirmwareApp {
    QTemporaryDir dir;
    NotificationCenter center;
    ConnectionState state;
    HookedDialogs dialogs;
    RecordingUrlOpener urls;
    ManualTimerFactory timers;
    AudioClock clock;
    // Built from dir, so dir has to stay declared above it; the same goes for watcher.
    QSettings settings { dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat };
    SimDiskWatcher watcher { SimPedalVolume(dir.filePath(QStringLiteral("pedal"))) };
    SimHidPedal pedal;
    // Declared last, so it is destroyed first, while the services handed to it still exist.
    std::unique_ptr<AppWindow> program;

    // Goes through the unplugged state in both cases, so the volume is there only when asked for.
    // The volume and the server setting are settled before start(), because the program works with
    // them from its load on.
    explicit FirmwareApp(bool withVolume = true)
    {
        watcher.unplug();
        if (withVolume)
            watcher.plug();
        // The update check of the connection goes to a closed port, never the maker's server.
        settings.setValue(AppSettings::kUpdateServerBaseUrlKey, QStringLiteral("http://127.0.0.1:9"));
        start();
    }
    // The program started (again) over the same store, pedal and volume.
    void start()
    {
        // The old window has to go first. With the assignment below alone, the new one would be
        // built while the old one still lived on the same services.
        program.reset();
        program = std::make_unique<AppWindow>(
            AppServices { settings, center, state, dialogs, timers, urls, watcher, pedal, clock.factory(), {},
                { dir.filePath(QStringLiteral("documents")), dir.filePath(QStringLiteral("resources")) } });
        program->load();
        program->window().resize(980, 640);
        program->window().show();
    }
    BrumoDeviceView* view() const { return program->deviceView(); }
    int rows() const { return view()->tableView()->model()->rowCount(); }
    // Writes an image around a payload of the given length and returns its path. A call overwrites
    // the fw.bin of the call before. The payload bytes count up by 31 modulo 256: 0, 31, 62 and so
    // on, with byte 9 being 279 - 256 = 23, so neighbouring packets of 32 bytes differ.
    QString image(int payloadBytes)
    {
        QByteArray payload;
        for (int i = 0; i < payloadBytes; ++i)
            payload.append(static_cast<char>(i * 31));
        const QString path = dir.filePath(QStringLiteral("fw.bin"));
        testsupport::writeAll(path, FirmwareImage::makeImage(payload));
        return path;
    }
};

TEST(FirmwarePresenter, FieldsFillWhenTheHidInterfaceArrives)
{
    FirmwareApp app;
    // The pedal's answer comes through the event loop, so the fields are waited for and not read
    // straight after the start.
    ASSERT_TRUE(waitUntil([&] { return !app.view()->serialNo()->text().isEmpty(); }));
    EXPECT_EQ(app.view()->firmwareVersion()->text(), QStringLiteral("1"));
    EXPECT_EQ(app.view()->serialNo()->text(), QStringLiteral("2026121609"));
    EXPECT_EQ(app.view()->hid(), UsbHID::sharedManager());
    // And again after the pedal comes back with other information.
    app.pedal.unplug();
    // The serial number is the ten bytes written in decimal one after the other without padding:
    // 0, 10, 255, 1, five zeros and 7 give 0102551000007, which is 13 digits. The version byte
    // 0xC3 alone is an incomplete UTF-8 sequence, and the field is expected to be empty for it.
    app.pedal.setHardware(0xC3, { 0, 10, 255, 1, 0, 0, 0, 0, 0, 7 });
    app.pedal.plug();
    // Waits for the new number itself; waiting for any text could be met by the number of the
    // first connection.
    ASSERT_TRUE(waitUntil([&] { return app.view()->serialNo()->text() == QStringLiteral("0102551000007"); }));
    EXPECT_EQ(app.view()->firmwareVersion()->text(), QString()) << "a version byte that is no character";
}

// The HID interface is present here and only the volume is missing. That alone must end the
// upgrade with one box, before a file panel opens.
TEST(FirmwarePresenter, UpgradeWithoutThePedalsVolume)
{
    FirmwareApp app(false);
    QTest::mouseClick(app.view()->UpgradeButton(), Qt::LeftButton);
    EXPECT_EQ(app.dialogs.texts(), QStringList { QStringLiteral("Please connect your Brumo+.") });
    EXPECT_TRUE(app.dialogs.openPanels.isEmpty());
}

TEST(FirmwarePresenter, UpgradeStopsPlaybackShowsProgressAndCleansUp)
{
    FirmwareApp app;
    // The volume and the HID interface are reported separately, so both are waited for before the
    // update is started.
    ASSERT_TRUE(waitUntil([&] { return app.rows() == 11 && app.view()->hid()->getDeviceRef(); }));
    QTest::mouseDClick(app.view()->tableView()->viewport(), Qt::LeftButton, {},
        app.view()->tableView()->visualRect(app.view()->tableView()->model()->index(0, 1)).center());
    ASSERT_TRUE(app.view()->transport()->loopPlayer());

    const int packets = 20;
    // The starting values are the failing ones: true here and -1 below. If the prompt, the first
    // acknowledgement or the verdict never came by, the expectations at the end would fail and not
    // pass by default.
    bool playingAtPrompt = true;
    int overlayMaximumAtFirstAck = -1;
    int overlayValueAtFirstAck = -1;
    bool overlayBeforeFirstAck = false;
    int rowsAtVerdict = -1;
    int valueAtVerdict = -1;
    // The byte is compared as unsigned because char may be signed, in which case 0x87 would read
    // as -121 and never match.
    QObject::connect(&app.pedal, &HidLink::inputReport, [&](const QString&, const QByteArray& r) {
        if (static_cast<unsigned char>(r.at(4)) == 0x87 && app.view()->gressIndic())
            overlayBeforeFirstAck = true;
    });
    // Connected after the device view's observer: the overlay has been handled when this runs.
    QObject::connect(&app.center, &NotificationCenter::updateBarProgress, [&](int, int) {
        // The maximum doubles as the "not seen yet" mark, so only the first progress post that
        // finds an overlay is recorded and later ones leave both values alone.
        if (overlayMaximumAtFirstAck < 0 && app.view()->gressIndic()) {
            overlayMaximumAtFirstAck = app.view()->gressIndic()->maximum();
            overlayValueAtFirstAck = app.view()->gressIndic()->value();
        }
    });
    QString stateLineAtVerdict;
    std::optional<Dialogs::Style> verdictStyle;
    // The readings are taken while the box is up. By the time the wait below returns, the clean-up
    // may have removed the overlay and emptied the table.
    app.dialogs.onAlert = [&](const Dialogs::Alert& a) {
        if (a.messageText == QStringLiteral("Update Firmware"))
            playingAtPrompt = app.view()->transport()->loopPlayer() != nullptr;
        if (a.informativeText == QStringLiteral("Firmware update successful.")) {
            rowsAtVerdict = app.rows();
            // -1 stands for an overlay that is already gone, which the comparison with packets - 1
            // then reports.
            valueAtVerdict = app.view()->gressIndic() ? app.view()->gressIndic()->value() : -1;
            stateLineAtVerdict
                = app.view()->updateStateLine()->isVisible() ? app.view()->updateStateLine()->text() : QString();
            verdictStyle = a.style;
        }
    };
    // 32 * 20 = 640 payload bytes make the 20 packets. The answer is queued before the click
    // because the file panel is asked for in the course of the upgrade.
    app.dialogs.panelAnswers.push_back({ true, app.image(32 * packets) });
    QTest::mouseClick(app.view()->UpgradeButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return app.dialogs.texts().contains(QStringLiteral("Firmware update successful.")); }))
        << app.dialogs.texts().join(u'|').toStdString();

    EXPECT_FALSE(playingAtPrompt) << "playback stops before the prompt";
    EXPECT_FALSE(overlayBeforeFirstAck);
    EXPECT_EQ(overlayMaximumAtFirstAck, packets);
    EXPECT_EQ(overlayValueAtFirstAck, 1);
    // With 20 packets the bar stands at 19 of 20 when the verdict comes, while the state line
    // already says 100 %.
    EXPECT_EQ(valueAtVerdict, packets - 1) << "the last acknowledgement posts nothing";
    EXPECT_EQ(rowsAtVerdict, 11) << "the clean-up waits for the box";
    EXPECT_TRUE(stateLineAtVerdict.endsWith(QStringLiteral("(100 %)"))) << qPrintable(stateLineAtVerdict);
    EXPECT_EQ(verdictStyle, Dialogs::Style::Informational);
    // After the box: the overlay is gone, the clean-up forgot the banks and the selection, and
    // as the pedal's volume is still there its banks are read again by themselves.
    EXPECT_EQ(app.view()->gressIndic(), nullptr);
    EXPECT_EQ(app.view()->gressIndicBGView(), nullptr);
    EXPECT_FALSE(app.view()->bankModel()->selectedRow().has_value());
    EXPECT_TRUE(waitUntil([&] { return app.rows() == 11; })) << "the banks come back without F5";
    // 640 bytes: the pedal's copy is the payload alone, without what makeImage puts around it.
    EXPECT_EQ(app.pedal.lastImage().size(), 32 * packets);
}

// The program's own marker of a running update: on the disk while the pedal takes its
// firmware (a program killed then leaves it), gone after the verdict. At a start it is told
// once, in the person's words, and cleared; a clean finish leaves nothing to tell.
TEST(FirmwarePresenter, AnUpdateCutOffIsToldOnceAtTheNextStart)
{
    FirmwareApp app;
    ASSERT_TRUE(waitUntil([&] { return app.rows() == 11 && app.view()->hid()->getDeviceRef(); }));
    // Counts the notes over all starts so far, since the alerts list belongs to FirmwareApp and is
    // not emptied by start().
    const auto notes = [&] {
        return std::count_if(app.dialogs.alerts.begin(), app.dialogs.alerts.end(),
            [](const Dialogs::Alert& a) { return a.messageText == UnfinishedUpdateNote::kTitle; });
    };
    bool markedOnDisk = false;
    QObject::connect(&app.center, &NotificationCenter::updateBarProgress, [&](int, int) {
        const QSettings disk(app.dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
        // Latched, so one sighting during the update is enough, whatever later posts find.
        markedOnDisk = markedOnDisk || AppSettings(disk).firmwareUpdateUnfinished();
    });
    // Six packets, not one: the last acknowledgement posts no progress, so with a single packet
    // the observer above would never run.
    app.dialogs.panelAnswers.push_back({ true, app.image(32 * 6) });
    QTest::mouseClick(app.view()->UpgradeButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return app.dialogs.texts().contains(QStringLiteral("Firmware update successful.")); }))
        << app.dialogs.texts().join(u'|').toStdString();
    EXPECT_TRUE(markedOnDisk) << "written through while the pedal takes its firmware";
    EXPECT_FALSE(AppSettings(app.settings).firmwareUpdateUnfinished());

    app.start();
    // An absence cannot be waited for, so the event loop gets a fixed 100 ms in which a wrong note
    // could still turn up.
    QTest::qWait(100);
    EXPECT_EQ(notes(), 0) << "a clean finish leaves no note";

    // The store as a program killed in the middle of an update leaves it.
    app.program.reset();
    // Stored between two runs, when no window is alive, so the next start is the first to see the
    // mark.
    AppSettings::storeFirmwareUpdateUnfinished(app.settings, true);
    app.start();
    ASSERT_TRUE(waitUntil([&] { return notes() == 1; }));
    // A reference into the alerts list, so it is used up before the next start, which might add to
    // the list.
    const Dialogs::Alert& note = app.dialogs.alerts.last();
    EXPECT_EQ(note.informativeText,
        QStringLiteral("The pedal asks for its firmware again when it is plugged in. Plug it in and choose Upgrade "
                       "with the same firmware file."));
    EXPECT_FALSE(AppSettings(app.settings).firmwareUpdateUnfinished());
    app.start();
    QTest::qWait(100);
    // The count is still the total of all starts: one note from the second start and none from the
    // third.
    EXPECT_EQ(notes(), 1) << "told once";
}

// The only acknowledgement is also the last one, and the last one posts no progress, so there is
// never a post that would bring up the overlay.
TEST(FirmwarePresenter, OnePacketShowsNoOverlayAndTheBanksComeBack)
{
    FirmwareApp app;
    ASSERT_TRUE(waitUntil([&] { return app.rows() == 11 && app.view()->hid()->getDeviceRef(); }));
    bool overlaySeen = false;
    // The overlay is looked for at every report and, through the hook below, at every box, so one
    // that came and went between the click and the verdict would be noticed.
    QObject::connect(&app.pedal, &HidLink::inputReport,
        [&](const QString&, const QByteArray&) { overlaySeen = overlaySeen || app.view()->gressIndic(); });
    app.dialogs.onAlert = [&](const Dialogs::Alert&) { overlaySeen = overlaySeen || app.view()->gressIndic(); };
    app.dialogs.panelAnswers.push_back({ true, app.image(32) });
    QTest::mouseClick(app.view()->UpgradeButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return app.dialogs.texts().contains(QStringLiteral("Firmware update successful.")); }));
    EXPECT_FALSE(overlaySeen);
    EXPECT_TRUE(waitUntil([&] { return app.rows() == 11; })) << "the banks come back without F5";
}

// A file the pedal cannot take: the window's box and `brumoctl firmware check` give the same
// cause, the window's as the box's headline over the message of the refusal.
TEST(FirmwarePresenter, ARefusedFileGetsTheSameCauseAsInBrumoctl)
{
    QTemporaryDir dir;
    ConnectionState state;
    // Without this the upgrade would stop at the request to connect the pedal and never get to the
    // file.
    state.setDidDconnectVolume(true);
    ScriptedDialogs dialogs;
    NotificationCenter center;
    // The presenter runs without a window and without a HID link; a refused file needs neither.
    FirmwarePresenter presenter({ nullptr, &state, &dialogs, &center, {} });
    QByteArray wrongSignature = FirmwareImage::makeImage(QByteArray(64, '\x5A'));
    // Changes one character and keeps the length, so nothing but the signature is wrong.
    wrongSignature.replace(0, 6, "brumo-");
    QByteArray wrongSum = FirmwareImage::makeImage(QByteArray(64, '\x5A'));
    // This spoils the image only while byte 17 is not already zero for this payload. If another
    // payload is used, check that, or the image stays valid and the case tests nothing.
    wrongSum[17] = 0;
    struct Case {
        const char* file;
        QByteArray bytes;
        QString headline;
        QString message;
    };
    const QString notCompatible = QStringLiteral("The current firmware file is not compatible with your device.");
    // Each file is built to fail for one reason. The text is repeated to 114 bytes so that it is
    // refused for its signature and not its length; six.bin has the right signature and nothing
    // after it; large.bin is one byte over the largest payload.
    const Case cases[] = {
        { "notes.bin", QByteArray("Intro twice, then bank 3 into bank 7.\n").repeated(3),
            QStringLiteral("notes.bin is not a firmware image for the Brumo+."), notCompatible },
        { "other.bin", wrongSignature, QStringLiteral("other.bin is not a firmware image for the Brumo+."),
            notCompatible },
        { "six.bin", QByteArray("brumo+"), QStringLiteral("six.bin is too short to be a firmware image."),
            notCompatible },
        { "large.bin", FirmwareImage::makeImage(QByteArray(FirmwareImage::kMaxPayload + 1, '\x01')),
            QStringLiteral("large.bin is too large to be a firmware image for the Brumo+."), notCompatible },
        { "sum.bin", wrongSum, QStringLiteral("sum.bin is a damaged firmware image."), notCompatible },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = dir.filePath(QString::fromLatin1(c.file));
        ASSERT_TRUE(testsupport::writeAll(path, c.bytes));
        // Emptied for each case, so that the count of two below covers this file alone: the prompt
        // to select a file, then the refusal.
        dialogs.alerts.clear();
        dialogs.panelAnswers.push_back({ true, path });
        presenter.UpgradeButtonAction();
        ASSERT_EQ(dialogs.alerts.size(), 2);
        const Dialogs::Alert& refusal = dialogs.alerts.last();
        EXPECT_EQ(refusal.messageText, c.headline);
        EXPECT_EQ(refusal.informativeText, c.message);

        const auto cli = testsupport::runBrumoctl({ QStringLiteral("firmware"), QStringLiteral("check"), path });
        // The output ends in a newline, which would otherwise add an empty third part. What is
        // left is the cause, then the explanation.
        const QStringList lines = QString::fromUtf8(cli.err).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 2) << cli.err.constData();
        EXPECT_EQ(lines.first(), c.headline);
        // The box repeats the explanation given by brumoctl word for word and adds one sentence,
        // so a change of wording has to reach both.
        EXPECT_EQ(refusal.detailText, lines.last() + QStringLiteral(" The pedal was not touched."));
    }
    EXPECT_FALSE(presenter.hid()->isUpdateRunning());
}

// As the system's link words it for a node without permission.
const QString kNoPermission = QStringLiteral("No permission to open the pedal's HID interface /dev/hidraw7. The udev "
                                             "rule 70-brumo-pedal.rules gives it.");

// An interface the user may not open: reported, every send refused.
class LockedLink : public HidLink {
public:
    bool start(const QString&) override
    {
        // Queued, so the arrival is reported only after start() has returned and its caller has
        // had the chance to finish connecting. With this object as the context, the call is
        // dropped if the link is destroyed first.
        QMetaObject::invokeMethod(
            this,
            [this] {
                emit deviceArrived({ QStringLiteral("/dev/hidraw7"), PedalIdentity::kHidManufacturer, kNoPermission });
            },
            Qt::QueuedConnection);
        return true;
    }
    bool sendReport(const QString&, const QByteArray&) override
    {
        // Counts attempts, not successes, so a test can tell "nothing was sent" from "the send was
        // refused".
        ++sends;
        return false;
    }
    QList<HidDevice> devices() const override { return {}; }
    int sends = 0;
};

TEST(FirmwarePresenter, NoUnaskedQueryToAnInterfaceThatCannotBeOpened)
{
    LockedLink link;
    ConnectionState state;
    ScriptedDialogs dialogs;
    NotificationCenter center;
    FirmwarePresenter presenter({ &link, &state, &dialogs, &center, {} });
    // Once the device is known, a query sent on arrival would have been counted, so the zero below
    // means that the presenter held it back.
    ASSERT_TRUE(waitUntil([&] { return presenter.hid()->getDeviceRef().has_value(); }));
    EXPECT_EQ(link.sends, 0);
    EXPECT_TRUE(dialogs.alerts.isEmpty());
}

// Upgrade on such an interface: the refusal's detail text names the permission and its fix.
TEST(FirmwarePresenter, AnInterfaceThatCannotBeOpenedSaysHowToGetThePermission)
{
    QTemporaryDir dir;
    LockedLink link;
    ConnectionState state;
    state.setDidDconnectVolume(true);
    ScriptedDialogs dialogs;
    NotificationCenter center;
    FirmwarePresenter presenter({ &link, &state, &dialogs, &center, {} });
    ASSERT_TRUE(waitUntil([&] { return presenter.hid()->getDeviceRef().has_value(); }));
    const QString image = dir.filePath(QStringLiteral("fw.bin"));
    ASSERT_TRUE(testsupport::writeAll(image, FirmwareImage::makeImage(QByteArray(64, '\x5A'))));
    dialogs.panelAnswers.push_back({ true, image });
    presenter.UpgradeButtonAction();

    // The file is accepted and the prompt is shown as usual; it is the refused send that leads to
    // the second box.
    ASSERT_EQ(dialogs.texts(),
        (QStringList { QStringLiteral("Please select the firmware file to upgrade."),
            QStringLiteral("Please reconnect the device and try again.") }));
    EXPECT_EQ(dialogs.alerts.last().detailText, kNoPermission);
    EXPECT_FALSE(presenter.hid()->isUpdateRunning());
}

} // namespace

// The demo window over the demo pedal's HID interface as well as its volume.
struct DemoWindowWithPedal : DemoServices {
    // Declared before program, which takes a reference to it while being built and must be
    // destroyed before it.
    SimHidPedal pedal;
    AppWindow program { services(pedal) };

    DemoWindowWithPedal()
    {
        program.load();
        program.window().resize(980, 640);
        program.window().show();
    }
    BrumoDeviceView* view() const { return program.deviceView(); }
    WindowActions* actions() const { return view()->companions()->actions(); }
    int rows() const { return view()->tableView()->model()->rowCount(); }
};

// Starts a long update, tries every other way to reach the pedal while it runs, then lets it
// finish and compares what arrived byte for byte. The attempts run in this test's own code between
// two waits, so the update has to outlast them.
TEST(FirmwarePresenter, NothingElseReachesThePedalWhileItsFirmwareIsUpdated)
{
    DemoWindowWithPedal app;
    ASSERT_TRUE(waitUntil([&] { return app.rows() == 11 && app.view()->hid()->getDeviceRef(); }));
    // A selected bank, so Import and Export would otherwise go as far as their panels.
    BankTableView* table = app.view()->tableView();
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(table->model()->index(0, 0)).center());
    ASSERT_EQ(app.view()->bankModel()->selectedRow(), 0);
    // A payload of 2048 packets, answered a millisecond apart as the demo pedal answers: the
    // update runs for seconds after the half-way mark, long enough for every refusal below,
    // without sending the largest image the pedal takes packet by packet.
    app.pedal.setReplyDelayMs(1);
    QByteArray payload(64 * 1024, Qt::Uninitialized);
    // The multiplication alone repeats every 256 bytes, that is every 8 packets. The second term
    // changes every 2048 bytes: byte 0 is 0, and byte 2048 is 0 ^ 1 = 1. Blocks of 64 packets
    // therefore differ, and one put in the place of another would show in the final comparison.
    for (qsizetype i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>((i * 7) ^ (i >> 11));
    const QString path = app.dir.filePath(QStringLiteral("fw.bin"));
    ASSERT_TRUE(testsupport::writeAll(path, FirmwareImage::makeImage(payload)));
    app.dialogs.panelAnswers.push_back({ true, path });
    QTest::mouseClick(app.view()->UpgradeButton(), Qt::LeftButton);
    // Some packets in: the percentage has been fed at least once.
    ASSERT_TRUE(waitUntil([&] { return app.view()->gressIndic() && app.view()->gressIndic()->value() >= 50; }));
    ASSERT_TRUE(app.view()->isUpdatingFirmware());

    const QString quitQuestion
        = QStringLiteral("A firmware update is running. Quitting now can leave the pedal unusable. Quit anyway?");
    // Each function makes the attempt itself and returns true when it had no effect. The name
    // tells a failing case from the others.
    struct Case {
        const char* name;
        std::function<bool()> refused;
    };
    const Case cases[] = {
        { "Upgrade",
            [&] {
                // The prompt that began this update is already in the list, so the count before
                // and after is compared. An attempt that got through would add another.
                const qsizetype asked = app.dialogs.texts().size();
                QTest::mouseClick(app.view()->UpgradeButton(), Qt::LeftButton);
                app.actions()->upgradeAction()->trigger();
                return !app.view()->UpgradeButton()->isEnabled() && !app.actions()->upgradeAction()->isEnabled()
                    && app.dialogs.texts().size() == asked;
            } },
        { "Import",
            [&] {
                // Compared by count because the firmware file's own panel is already among the
                // open panels.
                const qsizetype panels = app.dialogs.openPanels.size();
                QTest::mouseClick(app.view()->importButton(), Qt::LeftButton);
                return !app.view()->importButton()->isEnabled() && !app.actions()->importAction()->isEnabled()
                    && app.dialogs.openPanels.size() == panels;
            } },
        { "Export",
            [&] {
                const qsizetype panels = app.dialogs.savePanels.size();
                QTest::mouseClick(app.view()->exportButton(), Qt::LeftButton);
                return !app.view()->exportButton()->isEnabled() && !app.actions()->exportAction()->isEnabled()
                    && app.dialogs.savePanels.size() == panels;
            } },
        { "Play",
            [&] {
                // Three ways to playback: the double-click, the direct call, which does not pass
                // through the action's enabled state, and the button.
                QTest::mouseDClick(
                    table->viewport(), Qt::LeftButton, {}, table->visualRect(table->model()->index(0, 1)).center());
                app.actions()->playRow(0);
                QTest::mouseClick(app.view()->pauseButton(), Qt::LeftButton);
                return !app.view()->transport()->loopPlayer() && !app.actions()->playPauseAction()->isEnabled();
            } },
        { "Rename",
            [&] {
                // Called directly, past the disabled action. An editor opened by it would be a
                // line edit holding the keyboard focus.
                app.actions()->renameRow(0);
                return !app.actions()->renameAction()->isEnabled()
                    && !qobject_cast<QLineEdit*>(QApplication::focusWidget());
            } },
        { "Back up and Restore",
            [&] {
                LibraryFlows* flows = app.view()->companions()->library();
                const qsizetype panels = app.dialogs.savePanels.size() + app.dialogs.openPanels.size();
                // Triggering a disabled action does nothing, so these two calls only test the
                // menu. The direct calls after them test that the flows refuse by themselves.
                flows->backupAction()->trigger();
                flows->restoreAction()->trigger();
                flows->backup();
                flows->restore();
                return !flows->backupAction()->isEnabled() && !flows->restoreAction()->isEnabled()
                    && app.dialogs.savePanels.size() + app.dialogs.openPanels.size() == panels;
            } },
        { "Swap, copy and drops",
            [&] {
                // The test owns the menu that rowMenu returns and deletes it at the end of the
                // case.
                std::unique_ptr<QMenu> menu(app.view()->companions()->rowMenu(0));
                QMimeData file;
                file.setUrls({ QUrl::fromLocalFile(app.dir.filePath(QStringLiteral("any.wav"))) });
                const QPoint at = table->visualRect(table->model()->index(1, 1)).center();
                // An enter event goes before the move, as in a real drag, and both go to the
                // viewport, where an item view takes its drag events. Only the URL is offered;
                // any.wav is never written.
                QDragEnterEvent enter(at, Qt::CopyAction, &file, Qt::LeftButton, Qt::NoModifier);
                QCoreApplication::sendEvent(table->viewport(), &enter);
                QDragMoveEvent move(at, Qt::CopyAction, &file, Qt::LeftButton, Qt::NoModifier);
                QCoreApplication::sendEvent(table->viewport(), &move);
                // The submenus are found by object name, so renaming them in the program would
                // leave null pointers here.
                return !menu->findChild<QMenu*>(QStringLiteral("swapMenu"))->isEnabled()
                    && !menu->findChild<QMenu*>(QStringLiteral("copyMenu"))->isEnabled() && !move.isAccepted();
            } },
        { "State line",
            [&] {
                // Only the two ends of the text are compared, since the percentage between them
                // moves on as packets are acknowledged.
                const QLabel* line = app.view()->updateStateLine();
                return line->isVisible()
                    && line->text().startsWith(QStringLiteral("Updating firmware — do not unplug the pedal ("))
                    && line->text().endsWith(QStringLiteral(" %)"));
            } },
        { "Quit",
            [&] {
                // Queued right before close(), so that the quit question takes this answer. The
                // case stands last because a window that did close would leave nothing for the
                // others to test.
                app.dialogs.alertAnswers.push_back(0); // No
                const bool closed = app.program.window().close();
                return !closed && app.program.window().isVisible() && app.dialogs.texts().contains(quitQuestion)
                    && app.view()->isUpdatingFirmware();
            } },
    };
    for (const Case& c : cases)
        EXPECT_TRUE(c.refused()) << c.name;

    // Up to ten minutes are allowed. The 2048 replies, a millisecond apart, take at least about
    // two seconds, and a slow machine may need far longer.
    ASSERT_TRUE(
        waitUntil([&] { return app.dialogs.texts().contains(QStringLiteral("Firmware update successful.")); }, 600000))
        << app.dialogs.texts().join(u'|').toStdString();
    // Compared inside EXPECT_TRUE, so a mismatch does not print two arrays of 64 KiB.
    EXPECT_TRUE(app.pedal.lastImage() == payload) << "the pedal holds the image exactly";
    // The refusals must end with the update: the same controls that were disabled above are usable
    // again.
    EXPECT_FALSE(app.view()->isUpdatingFirmware());
    EXPECT_TRUE(app.view()->UpgradeButton()->isEnabled());
    EXPECT_TRUE(app.actions()->importAction()->isEnabled());
    EXPECT_FALSE(app.view()->updateStateLine()->isVisible());
}
