// The device view's side of the update server check: the logo held is shown before any
// traffic, the offer of a newer application names it and has "Update" and "Later", a newer
// logo replaces the shown one, and the bank table fills at the end of every path.
#include "../device/VolumeFixture.h"
#include "DemoWindow.h"
#include "LoopbackHttpServer.h"
#include "TestSupport.h"
#include "app/AppWindow.h"
#include "app/BrumoDeviceView.h"
#include "app/ManifestPresenter.h"
#include "app/ViewController.h"
#include "device/AppSettings.h"
#include "device/ConnectionState.h"
#include "online/FirstRun.h"
#include "online/PropertyList.h"
#include "platform/NotificationCenter.h"
#include "platform/NullDiskWatcher.h"
#include "platform/NullHidLink.h"
#include "platform/ScriptedDialogs.h"
#include "platform/Timer.h"
#include "platform/sim/ClockedAudioOutput.h"
#include "ui/BankTableView.h"
#include "ui/NewBGColorButton.h"

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QSettings>
#include <QTest>
#include <gtest/gtest.h>
#include <optional>

namespace {

// Path the check requests below the base URL that the settings hold; a route under another path
// would leave the manifest unanswered.
const QString kManifestPath = QStringLiteral("/Looper/Varnok/main_server.plist");
const QString kLogoPath = QStringLiteral("/logo.png");

// One flat colour per picture lets a test tell which logo is shown from a single pixel.
QByteArray solidPng(const QColor& c)
{
    QImage img(40, 20, QImage::Format_ARGB32);
    img.fill(c);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return bytes;
}

const QString kOffer = QStringLiteral("A new update of the app is available. Update now?");

// File panels that stay open until the test answers them, as a real sheet does.
class HeldPanelDialogs : public ScriptedDialogs {
public:
    // Without holdPanels the scripted answers apply as usual. With it, the panel is recorded and
    // its callback kept, so the caller stays unanswered until answerPanel(). There is room for one
    // callback: a second panel would replace the first one's.
    void beginOpenPanel(const OpenPanel& panel, PanelDone done) override
    {
        if (!holdPanels) {
            ScriptedDialogs::beginOpenPanel(panel, std::move(done));
            return;
        }
        openPanels.append(panel);
        held = std::move(done);
    }
    void answerPanel(bool ok, const QString& path = {})
    {
        // Empties held before the call, so a panel opened from inside the callback can store its
        // own without being wiped afterwards. Call this only while a panel is held.
        auto done = std::exchange(held, {});
        done(ok, path);
    }
    bool holdPanels = false;
    PanelDone held;
};

// The device view alone, with a two-bank volume and a local HTTP server in place of the pedal and
// the update server. The view is initialised from the members above it, so they have to stay
// declared before it: members are built in order of declaration and destroyed in reverse.
struct Window {
    QTemporaryDir resources;
    VolumeFixture volume;
    LoopbackHttpServer server;
    NotificationCenter center;
    ConnectionState state;
    HeldPanelDialogs dialogs;
    RecordingUrlOpener opener;
    AudioClock clock;
    QSettings settings; // the run's scratch store
    NullDiskWatcher watcher;
    NullHidLink hid;
    BrumoDeviceView view { AppServices { settings, center, state, dialogs, *TimerFactory::system(), opener, watcher,
        hid, clock.factory(), {}, { resources.filePath(QStringLiteral("documents")), resources.path() } } };

    // The two versions are what the server will list. Files, settings and routes are put in place
    // before the view is set up and shown, and nothing is requested until connectPedal().
    Window(const QString& softwareVersion, const QString& imageVersion)
    {
        QDir().mkpath(resources.filePath(QStringLiteral("device/Brumo+")));
        testsupport::writeAll(resources.filePath(QStringLiteral("device/AllImageLogo.png")), solidPng(Qt::blue));
        // The model's own logo is red and the general one blue, so a red centre pixel shows that
        // the model's picture was chosen.
        testsupport::writeAll(resources.filePath(QStringLiteral("device/Brumo+/Logo.png")), solidPng(Qt::red));
        volume.addBank(QStringLiteral("BANK0"), QStringLiteral("Intro"), 1.0, 0);
        volume.addBank(QStringLiteral("BANK1"), QStringLiteral("Verse"), -1, 1);

        settings.setValue(AppSettings::kUpdateServerBaseUrlKey, server.url());
        settings.setValue(AppSettings::kSupportPageUrlKey, QStringLiteral("http://www.varnok.example/support"));
        settings.setValue(FirstRun::DeviceArrayKey, QStringList { QStringLiteral("Brumo+") });
        // "@" comes directly before "A" in ASCII, so a listed image version of "A" counts as newer
        // than the one held.
        settings.setValue(FirstRun::ImageVersionKey, QStringLiteral("@"));

        const QVariantMap logo { { QStringLiteral("ImageVersion"), imageVersion },
            { QStringLiteral("ImagePath"), server.url(kLogoPath) } };
        LoopbackHttpServer::Route manifest;
        // The entry is keyed by the model name, the same text connectPedal() puts in the state;
        // under another key the check would find nothing for this pedal.
        manifest.body = PropertyList::toXml(QVariantMap { { QStringLiteral("Brumo+"),
            QVariantMap {
                { QStringLiteral("SoftwareVersion"), softwareVersion }, { QStringLiteral("Logo"), logo } } } });
        // What the logo view shows while the manifest is on its way.
        manifest.onRequest = [this] { colourDuringManifest = logoCentre(); };
        server.setRoute(kManifestPath, manifest);
        LoopbackHttpServer::Route image;
        // Green appears in neither held logo, so seeing it proves the picture came from the
        // server.
        image.body = solidPng(Qt::green);
        server.setRoute(kLogoPath, image);

        view.setViewInformartion();
        view.resize(980, 640);
        view.show();
    }

    // What volume detection does for a supported pedal.
    void connectPedal()
    {
        // The state is filled in completely before the signal goes out, because the slots it
        // reaches may read it at once.
        state.setVolumeName(QStringLiteral("BRUMO"));
        state.setVolumeRoot(volume.root());
        state.setDADeviceModel(QStringLiteral("Brumo+"));
        state.setDidDconnectVolume(true);
        emit center.downloadPlist();
    }
    int rows() const { return view.tableView()->model()->rowCount(); }
    QColor logoCentre() const
    {
        // The pixel is taken from the pixmap, not the widget, so layout and margins don't matter.
        // With no picture set the result is an invalid colour, which equals none of the test
        // colours.
        const QPixmap p = view.LOGOImage()->pixmap();
        return p.isNull() ? QColor() : p.toImage().pixelColor(p.width() / 2, p.height() / 2);
    }
    QColor colourDuringManifest;
};

TEST(ManifestFlow, NewerAppIsOfferedAndTheTableFillsAfterEveryAnswer)
{
    // The settings hold this address with http, yet https is expected at the opener, so the
    // comparison also covers the change of scheme.
    const QUrl page(QStringLiteral("https://www.varnok.example/support"));
    struct Case {
        const char* name;
        // Index into the box's buttons: 0 is "Update", 1 is "Later".
        int answer;
        bool browserOpens;
        QStringList shown; // the alerts' texts, in order
        QList<QUrl> opened;
    };
    const Case cases[] = {
        { "Update", 0, true, { kOffer }, { page } },
        // The user can still get there: the address is in the box.
        { "UpdateWithoutABrowser", 0, false, { kOffer, ManifestPresenter::NoBrowserText }, { page } },
        { "Later", 1, true, { kOffer }, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh window for each case starts with no alerts, opened pages or server hits, and its
        // constructor writes the settings again, which outlive the window.
        Window w(QStringLiteral("1.1.0"), QStringLiteral("A"));
        w.opener.browserOpens = c.browserOpens;
        w.dialogs.alertAnswers = { c.answer };
        w.connectPedal();
        EXPECT_EQ(w.rows(), 0) << "the scan waits for the check";
        // Two rows for the two banks on the volume; until the scan has run the table has none.
        ASSERT_TRUE(testsupport::waitUntil([&] { return w.rows() == 2; }, 10000));

        EXPECT_EQ(w.dialogs.texts(), c.shown);
        const Dialogs::Alert& alert = w.dialogs.alerts.first();
        EXPECT_EQ(alert.style, Dialogs::Style::Informational) << "news, not a warning";
        EXPECT_EQ(alert.messageText, QStringLiteral("Brumo 1.1.0 is available"));
        EXPECT_EQ(alert.buttons, (QStringList { QStringLiteral("Update"), QStringLiteral("Later") }));
        if (!c.browserOpens) {
            EXPECT_TRUE(w.dialogs.alerts.last().detailText.contains(page.toString()))
                << w.dialogs.alerts.last().detailText.toStdString();
        }
        EXPECT_EQ(w.opener.opened, c.opened);
        // The manifest does list a newer logo, "A" against "@", but on the path with an offer it
        // is not fetched and the red one stays.
        EXPECT_EQ(w.server.hits(kLogoPath), 0);
        EXPECT_EQ(w.logoCentre(), QColor(Qt::red));
    }
}

// The firmware prompt and its file panel stop the main thread's other work: the offer that the
// manifest brings meanwhile opens only once both are closed, never over them.
TEST(ManifestFlow, TheOfferWaitsForTheFirmwarePromptAndPanel)
{
    Window w(QStringLiteral("1.1.0"), QStringLiteral("A"));
    w.dialogs.holdPanels = true;
    w.dialogs.alertAnswers = { 0, 1 }; // the prompt's OK, then "Later"
    // Starts as true so that the test fails if the prompt is never shown and the hook below never
    // gets to set it.
    bool offerOverPrompt = true;
    // Runs while a box is up. It skips everything but the firmware prompt, since the offer passes
    // through here too.
    w.dialogs.whileShown = [&](const Dialogs::Alert& alert) {
        if (alert.informativeText != QStringLiteral("Please select the firmware file to upgrade."))
            return;
        // The manifest's completion has come and waits at the gate.
        const bool queued = testsupport::waitUntil([&] { return w.dialogs.modalGate().waiting() > 0; }, 10000);
        // False only if the completion was seen waiting and the offer had not been shown; a wait
        // that timed out counts as a failure.
        offerOverPrompt = !queued || w.dialogs.texts().contains(kOffer);
    };
    w.connectPedal();
    QTest::mouseClick(w.view.UpgradeButton(), Qt::LeftButton);
    EXPECT_FALSE(offerOverPrompt);
    ASSERT_EQ(w.dialogs.openPanels.size(), 1) << "the firmware panel is open";
    // The condition can't come true, so this simply keeps waiting for 200 ms, time in which a
    // wrongly released offer would show up.
    testsupport::waitUntil([] { return false; }, 200);
    EXPECT_FALSE(w.dialogs.texts().contains(kOffer)) << "the offer opened over the firmware panel";
    EXPECT_EQ(w.rows(), 0);

    // Cancelling the panel closes the last thing in the way: the offer opens, takes the queued
    // "Later", and the scan fills the table.
    w.dialogs.answerPanel(false);
    ASSERT_TRUE(testsupport::waitUntil([&] { return w.rows() == 2; }, 10000));
    EXPECT_EQ(
        w.dialogs.texts(), (QStringList { QStringLiteral("Please select the firmware file to upgrade."), kOffer }));
}

// The whole window over the demo pedal: the offer is headed by the version the server lists,
// and the "connected" message, whose timer waits behind the box, is taken down before it.
TEST(ManifestFlow, TheOfferNamesTheVersionAndTheConnectedMessageGoesFirst)
{
    LoopbackHttpServer server;
    DemoServices services;
    services.settings.setValue(AppSettings::kUpdateServerBaseUrlKey, server.url());
    LoopbackHttpServer::Route manifest;
    manifest.body = PropertyList::toXml(QVariantMap {
        { QStringLiteral("Brumo+"), QVariantMap { { QStringLiteral("SoftwareVersion"), QStringLiteral("1.2.0") } } } });
    server.setRoute(kManifestPath, manifest);
    services.dialogs.alertAnswers = { 1 }; // "Later"
    // Three outcomes: empty if the offer never opened, true if the message was still up behind it,
    // false if it had gone. The check at the end accepts only false, so a hook that never ran
    // fails as well.
    std::optional<bool> messageBehindTheOffer;
    AppWindow program { services.services() };
    // Has to be set before load(), which starts the run that leads to the offer.
    services.dialogs.whileShown = [&](const Dialogs::Alert& alert) {
        if (alert.informativeText == kOffer)
            messageBehindTheOffer = program.controller().ConnectionCloseView() != nullptr;
    };
    program.load();
    program.window().show();
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return program.deviceView()->tableView()->model()->rowCount() == 11; }, 10000))
        << services.dialogs.texts().join(u'|').toStdString();
    // Stops here on a mismatch, because first() below needs at least one alert.
    ASSERT_EQ(services.dialogs.texts(), QStringList { kOffer });
    EXPECT_EQ(services.dialogs.alerts.first().messageText, QStringLiteral("Brumo 1.2.0 is available"));
    EXPECT_EQ(messageBehindTheOffer, false);
}

// What of the server's "SoftwareVersion" may reach the offer's headline.
TEST(ManifestFlow, OnlyAVersionOfTheServersTextIsShown)
{
    // Only a leading run of digits and dots survives. " 2.0 beta <b>now</b>" loses its leading
    // space and ends at the next one, giving "2.0"; "1.10.3." drops the dot with no digit after
    // it; the number 2 is read as text; an overlong run of digits is cut short. Text without a
    // version at the front, or no value, gives an empty string.
    const struct {
        QVariant listed;
        QString shown;
    } cases[] = {
        { QStringLiteral("1.2.0"), QStringLiteral("1.2.0") },
        { QStringLiteral(" 2.0 beta <b>now</b>"), QStringLiteral("2.0") },
        { QStringLiteral("1.10.3."), QStringLiteral("1.10.3") },
        { QVariant(2), QStringLiteral("2") },
        { QStringLiteral("latest"), QString() },
        { QStringLiteral("99999999999999999999999"), QStringLiteral("9999999999999999") },
        { QVariant(), QString() },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.listed.toString().toStdString());
        EXPECT_EQ(ManifestCheck::offeredVersion(c.listed), c.shown);
    }
    // The headline for the empty results above: it leaves the version out and keeps a complete
    // sentence.
    EXPECT_EQ(ManifestPresenter::offerHeadline(QString()), QStringLiteral("A new version of Brumo is available"));
}

TEST(ManifestFlow, NewerLogoIsShownThenTheTableFills)
{
    // 1.0.0 brings no offer, unlike the 1.1.0 of the tests above, so the check goes on to the
    // logo.
    Window w(QStringLiteral("1.0.0"), QStringLiteral("A"));
    // -1 is no possible row count, so the check for 0 below also fails if the signal never came.
    int rowsWhenLogoChanged = -1;
    QObject::connect(&w.center, &NotificationCenter::updateLogoImage, [&] { rowsWhenLogoChanged = w.rows(); });
    w.connectPedal();
    ASSERT_TRUE(testsupport::waitUntil([&] { return w.rows() == 2; }, 10000));

    EXPECT_EQ(w.colourDuringManifest, QColor(Qt::red)) << "the held logo is shown before the manifest arrives";
    EXPECT_EQ(w.logoCentre(), QColor(Qt::green));
    EXPECT_EQ(rowsWhenLogoChanged, 0) << "the logo changes before the scan";
    // The new image version replaces the held "@", so the same logo would no longer count as
    // newer. A default QSettings opens the same store as the window's.
    EXPECT_EQ(QSettings().value(FirstRun::ImageVersionKey).toString(), QStringLiteral("A"));
    EXPECT_TRUE(w.dialogs.alerts.isEmpty());
}

TEST(ManifestFlow, ServerFailureStillFillsTheTable)
{
    Window w(QStringLiteral("1.1.0"), QStringLiteral("A"));
    // Overwrites the address the constructor stored, before connectPedal() starts the check.
    // Nothing listens on the closed port, so the connection fails.
    QSettings().setValue(AppSettings::kUpdateServerBaseUrlKey,
        QStringLiteral("http://127.0.0.1:%1").arg(LoopbackHttpServer::closedPort()));
    w.connectPedal();
    ASSERT_TRUE(testsupport::waitUntil([&] { return w.rows() == 2; }, 10000));
    // The versions passed in would bring an offer if the manifest arrived, so no alert and a red
    // logo show that the failure passes silently and only the scan follows.
    EXPECT_TRUE(w.dialogs.alerts.isEmpty());
    EXPECT_EQ(w.logoCentre(), QColor(Qt::red));
}

} // namespace
