// The device view's side of the update server check: the logo held is shown before any
// traffic, the offer of a newer application is a warning with "Update" and "Later", a newer
// logo replaces the shown one, and the bank table fills at the end of every path.
#include "../device/VolumeFixture.h"
#include "LoopbackHttpServer.h"
#include "TestSupport.h"
#include "app/BrumoDeviceView.h"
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

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QSettings>
#include <gtest/gtest.h>

namespace {

const QString kManifestPath = QStringLiteral("/Looper/Varnok/main_server.plist");
const QString kLogoPath = QStringLiteral("/logo.png");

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

struct Window {
    QTemporaryDir resources;
    VolumeFixture volume;
    LoopbackHttpServer server;
    NotificationCenter center;
    ConnectionState state;
    ScriptedDialogs dialogs;
    RecordingUrlOpener opener;
    AudioClock clock;
    QSettings settings; // the run's scratch store
    NullDiskWatcher watcher;
    NullHidLink hid;
    BrumoDeviceView view { AppServices { settings, center, state, dialogs, *TimerFactory::system(), opener, watcher,
        hid, clock.factory(), {}, { resources.filePath(QStringLiteral("documents")), resources.path() } } };

    Window(const QString& softwareVersion, const QString& imageVersion)
    {
        QDir().mkpath(resources.filePath(QStringLiteral("device/Brumo+")));
        testsupport::writeAll(resources.filePath(QStringLiteral("device/AllImageLogo.png")), solidPng(Qt::blue));
        testsupport::writeAll(resources.filePath(QStringLiteral("device/Brumo+/Logo.png")), solidPng(Qt::red));
        volume.addBank(QStringLiteral("BANK0"), QStringLiteral("Intro"), 1.0, 0);
        volume.addBank(QStringLiteral("BANK1"), QStringLiteral("Verse"), -1, 1);

        settings.setValue(AppSettings::kUpdateServerBaseUrlKey, server.url());
        settings.setValue(AppSettings::kSupportPageUrlKey, QStringLiteral("http://www.varnok.example/support"));
        settings.setValue(FirstRun::DeviceArrayKey, QStringList { QStringLiteral("Brumo+") });
        settings.setValue(FirstRun::ImageVersionKey, QStringLiteral("@"));

        const QVariantMap logo { { QStringLiteral("ImageVersion"), imageVersion },
            { QStringLiteral("ImagePath"), server.url(kLogoPath) } };
        LoopbackHttpServer::Route manifest;
        manifest.body = PropertyList::toXml(QVariantMap { { QStringLiteral("Brumo+"),
            QVariantMap {
                { QStringLiteral("SoftwareVersion"), softwareVersion }, { QStringLiteral("Logo"), logo } } } });
        // What the logo view shows while the manifest is on its way.
        manifest.onRequest = [this] { colourDuringManifest = logoCentre(); };
        server.setRoute(kManifestPath, manifest);
        LoopbackHttpServer::Route image;
        image.body = solidPng(Qt::green);
        server.setRoute(kLogoPath, image);

        view.setViewInformartion();
        view.resize(980, 640);
        view.show();
    }

    // What volume detection does for a supported pedal.
    void connectPedal()
    {
        state.setVolumeName(QStringLiteral("BRUMO"));
        state.setVolumeRoot(volume.root());
        state.setDADeviceModel(QStringLiteral("Brumo+"));
        state.setDidDconnectVolume(true);
        emit center.downloadPlist();
    }
    int rows() const { return view.tableView()->model()->rowCount(); }
    QColor logoCentre() const
    {
        const QPixmap p = view.LOGOImage()->pixmap();
        return p.isNull() ? QColor() : p.toImage().pixelColor(p.width() / 2, p.height() / 2);
    }
    QColor colourDuringManifest;
};

TEST(ManifestFlow, NewerAppIsOfferedAndTheTableFillsAfterEitherAnswer)
{
    for (int answer : { 0, 1 }) {
        SCOPED_TRACE(answer == 0 ? "Update" : "Later");
        Window w(QStringLiteral("1.1.0"), QStringLiteral("A"));
        w.dialogs.alertAnswers = { answer };
        w.connectPedal();
        EXPECT_EQ(w.rows(), 0) << "the scan waits for the check";
        ASSERT_TRUE(testsupport::waitUntil([&] { return w.rows() == 2; }, 10000));

        ASSERT_EQ(w.dialogs.alerts.size(), 1);
        const Dialogs::Alert& alert = w.dialogs.alerts.first();
        EXPECT_EQ(alert.style, Dialogs::Style::Warning);
        EXPECT_TRUE(alert.messageText.isEmpty());
        EXPECT_EQ(alert.informativeText, QStringLiteral("A new update of the app is available. Update now?"));
        EXPECT_EQ(alert.buttons, (QStringList { QStringLiteral("Update"), QStringLiteral("Later") }));
        const QList<QUrl> opened
            = answer == 0 ? QList<QUrl> { QUrl(QStringLiteral("https://www.varnok.example/support")) } : QList<QUrl> {};
        EXPECT_EQ(w.opener.opened, opened);
        EXPECT_EQ(w.server.hits(kLogoPath), 0);
        EXPECT_EQ(w.logoCentre(), QColor(Qt::red));
    }
}

TEST(ManifestFlow, NewerLogoIsShownThenTheTableFills)
{
    Window w(QStringLiteral("1.0.0"), QStringLiteral("A"));
    int rowsWhenLogoChanged = -1;
    QObject::connect(&w.center, &NotificationCenter::updateLogoImage, [&] { rowsWhenLogoChanged = w.rows(); });
    w.connectPedal();
    ASSERT_TRUE(testsupport::waitUntil([&] { return w.rows() == 2; }, 10000));

    EXPECT_EQ(w.colourDuringManifest, QColor(Qt::red)) << "the held logo is shown before the manifest arrives";
    EXPECT_EQ(w.logoCentre(), QColor(Qt::green));
    EXPECT_EQ(rowsWhenLogoChanged, 0) << "the logo changes before the scan";
    EXPECT_EQ(QSettings().value(FirstRun::ImageVersionKey).toString(), QStringLiteral("A"));
    EXPECT_TRUE(w.dialogs.alerts.isEmpty());
}

TEST(ManifestFlow, ServerFailureStillFillsTheTable)
{
    Window w(QStringLiteral("1.1.0"), QStringLiteral("A"));
    QSettings().setValue(AppSettings::kUpdateServerBaseUrlKey,
        QStringLiteral("http://127.0.0.1:%1").arg(LoopbackHttpServer::closedPort()));
    w.connectPedal();
    ASSERT_TRUE(testsupport::waitUntil([&] { return w.rows() == 2; }, 10000));
    EXPECT_TRUE(w.dialogs.alerts.isEmpty());
    EXPECT_EQ(w.logoCentre(), QColor(Qt::red));
}

} // namespace
