/*
 * Drives a manifest check end to end against a loopback HTTP server, with its settings and files
 * in a temporary folder. A fixture records what the check does to the outside: notifications
 * posted, update offers made, pages opened, the outcome it ends with and the files it leaves.
 * Tests set the settings, device state and server routes first, then start the download and let
 * the event loop run until the check ends or a wait runs out. A table of cases covers versions,
 * damaged manifests and damaged logos; separate tests cover a device that changes midway, model
 * names unfit for a folder, and the static helpers that read versions and addresses.
 */
#include "online/ManifestCheck.h"

#include "LoopbackHttpServer.h"
#include "TestSupport.h"
#include "device/AppSettings.h"
#include "device/ConnectionState.h"
#include "online/FirstRun.h"
#include "online/PropertyList.h"
#include "platform/NotificationCenter.h"
#include "platform/ScriptedDialogs.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>

namespace {

using Outcome = ManifestCheck::Outcome;

// Deliberately not an image: it is compared byte for byte, so a test can tell that the held logo
// was left untouched.
const QByteArray kOldLogo = "old logo bytes";
// A real PNG, because a downloaded body has to be an image before it replaces the held logo.
const QByteArray kNewLogo = testsupport::pngImage(32, 16);
const QString kManifestPath = QStringLiteral("/Looper/Varnok/main_server.plist");
const QString kLogoPath = QStringLiteral("/logos/brumo.png");

// One complete set of services around a check. The check receives pointers to the state, center,
// settings and opener, so it is declared after them and destroyed before them. Each test builds
// its own Fixture, so files, settings and recorded calls do not carry over.
struct Fixture {
    QTemporaryDir tmp;
    // Built from tmp in a default initialiser, so tmp has to stay declared above it.
    QString resources = tmp.filePath(QStringLiteral("appdata"));
    std::unique_ptr<QSettings> settings;
    ConnectionState state;
    NotificationCenter center;
    RecordingUrlOpener opener;
    LoopbackHttpServer server;
    std::unique_ptr<ManifestCheck> check;
    QStringList posted;
    QList<QPair<Outcome, QString>> ended;
    int offers = 0;
    QStringList offeredVersions;
    // What the offer callback returns. Set it before run(), since the callback reads it at the
    // moment the offer is made.
    bool answerUpdate = false;

    Fixture()
    {
        // Makes the device folder but no model folder inside it. Tests write an old manifest here
        // directly, and another relies on the model folder being absent at the start.
        QDir().mkpath(resources + QStringLiteral("/device"));
        settings = std::make_unique<QSettings>(tmp.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
        settings->setValue(AppSettings::kUpdateServerBaseUrlKey, server.url());
        // Plain http on purpose: the cases that accept the offer expect the same page to be opened
        // over https.
        settings->setValue(AppSettings::kSupportPageUrlKey, QStringLiteral("http://www.varnok.example/support/brumo"));
        settings->setValue(FirstRun::DeviceArrayKey, QStringList { QStringLiteral("Brumo+") });
        // "@" is the starting image version. Its code, 0x40, is one below "A", so a manifest
        // listing "A" counts as newer.
        settings->setValue(FirstRun::ImageVersionKey, QStringLiteral("@"));
        state.setDADeviceModel(QStringLiteral("Brumo+"));
        // True is the connected state here; the test that pulls the pedal sets it back to false.
        state.setDidDconnectVolume(true);
        // Both notifications append to one list, so tests can compare their order as well as their
        // number.
        QObject::connect(&center, &NotificationCenter::getModleNotification,
            [this] { posted << QStringLiteral("getModleNotification"); });
        QObject::connect(
            &center, &NotificationCenter::updateLogoImage, [this] { posted << QStringLiteral("updateLogoImage"); });
        check = std::make_unique<ManifestCheck>(
            ManifestCheck::Services { &state, &center, settings.get(), resources, &opener });
        check->setUpdateOffer([this](const QString& version) {
            ++offers;
            offeredVersions.append(version);
            return answerUpdate;
        });
        QObject::connect(check.get(), &ManifestCheck::checkEnded, [this](Outcome o, const QString& detail) {
            ended.append({ o, detail });
        });
    }

    QString logoFile() const { return resources + QStringLiteral("/device/Brumo+/Logo.png"); }
    QString manifestFile() const { return resources + QStringLiteral("/device/main_server.plist"); }
    QString held() const { return settings->value(FirstRun::ImageVersionKey).toString(); }

    // Can be called again before a run to replace the route. Without a call, the manifest path has
    // no route set by the fixture.
    void serveManifest(const QByteArray& body, int status = 200)
    {
        LoopbackHttpServer::Route r;
        r.status = status;
        r.body = body;
        server.setRoute(kManifestPath, r);
    }
    // A cutAfter of -1 sends the body whole. A value of 0 or more stops the transfer after that
    // many bytes, while the route still holds the full body.
    void serveLogo(int status = 200, qsizetype cutAfter = -1, const QByteArray& body = kNewLogo)
    {
        LoopbackHttpServer::Route r;
        r.status = status;
        r.body = body;
        r.cutAfter = cutAfter;
        server.setRoute(kLogoPath, r);
    }
    // Starts the check and returns whether it ended within the wait. Use it only where an end is
    // expected: a check that is dropped silently would use up the whole wait and return false.
    bool run()
    {
        check->downloadPlist();
        const bool done = testsupport::waitUntil([this] { return !ended.isEmpty(); }, 10000);
        // A second end, or a stray notification, would show up now.
        testsupport::waitUntil([] { return false; }, 100);
        return done;
    }
};

// A manifest with one entry for Brumo+; fields left out when not given.
QVariantMap entry(
    std::optional<QVariant> softwareVersion, std::optional<QVariant> imageVersion, std::optional<QVariant> imagePath)
{
    // The Logo dictionary is inserted even when both of its fields are left out. An absent
    // optional leaves the key out, whereas an optional holding an empty string writes the key with
    // an empty value.
    QVariantMap logo;
    if (imageVersion)
        logo.insert(QStringLiteral("ImageVersion"), *imageVersion);
    if (imagePath)
        logo.insert(QStringLiteral("ImagePath"), *imagePath);
    QVariantMap e;
    if (softwareVersion)
        e.insert(QStringLiteral("SoftwareVersion"), *softwareVersion);
    e.insert(QStringLiteral("Logo"), logo);
    return e;
}

// What the manifest request gets back. NotAPlist, ArrayRoot and NoEntryForModel arrive with status
// 200, so the transfer succeeds and the content is at fault; Status404 and Refused fail before
// there is a manifest to read.
enum class Body { Xml, Binary, NotAPlist, ArrayRoot, NoEntryForModel, Status404, Refused };
// How the logo is offered. PlainHttpElsewhere and NoImagePath change the manifest's address rather
// than the server's answer, so the good logo is still being served and the hit count shows it was
// not fetched.
enum class Logo { Serve, NotFound, StopsHalfWay, PlainHttpElsewhere, NoImagePath, ErrorPage, Empty, CutImage };

// One row of the table. Rows fill the fields by position, so a new field belongs at the end;
// placed in the middle it would shift the values of existing rows. The defaults describe a check
// that finds the logo current: no offer, no logo request and a single getModleNotification.
struct Case {
    // Becomes the suffix of the test's name, so it has to be unique in the table and made of
    // letters, digits or underscores.
    const char* name;
    std::optional<QString> softwareVersion;
    std::optional<QString> imageVersion;
    // The image version stored before the run, and also the value expected afterwards unless a
    // logo was downloaded.
    QString held;
    bool logoHeld;
    Body body = Body::Xml;
    Logo logo = Logo::Serve;
    bool answerUpdate = false;
    // Expected:
    Outcome outcome = Outcome::LogoCurrent;
    bool offered = false;
    bool logoRequested = false;
    QStringList posted = { QStringLiteral("getModleNotification") };
};

class ManifestCases : public ::testing::TestWithParam<Case> { };

// Prepares the held state, the manifest and the logo route from one row, runs the check once, then
// compares every visible effect with the row's expectations.
TEST_P(ManifestCases, EndsAsTheManifestDictates)
{
    const Case& c = GetParam();
    Fixture f;
    f.answerUpdate = c.answerUpdate;
    f.settings->setValue(FirstRun::ImageVersionKey, c.held);
    if (c.logoHeld) {
        QDir().mkpath(QFileInfo(f.logoFile()).path());
        ASSERT_TRUE(testsupport::writeAll(f.logoFile(), kOldLogo));
    }
    // The loopback server's own address is accepted for a logo, while a plain http address at
    // another host has to end in Failed.
    std::optional<QVariant> imagePath = f.server.url(kLogoPath);
    if (c.logo == Logo::PlainHttpElsewhere)
        imagePath = QStringLiteral("http://example.com/logos/brumo.png");
    if (c.logo == Logo::NoImagePath)
        imagePath.reset();
    // The second entry is a decoy whose name is a prefix of the connected model's. Matching
    // "Brumo" for "Brumo+" would read version 9.0 and make an offer. NoEntryForModel serves the
    // decoy alone.
    const QVariantMap manifest {
        { QStringLiteral("Brumo+"),
            entry(c.softwareVersion ? std::optional<QVariant>(*c.softwareVersion) : std::nullopt,
                c.imageVersion ? std::optional<QVariant>(*c.imageVersion) : std::nullopt, imagePath) },
        { QStringLiteral("Brumo"), entry(QStringLiteral("9.0"), QStringLiteral("Z"), QStringLiteral("https://x/")) }
    };
    switch (c.body) {
    case Body::Xml:
        f.serveManifest(PropertyList::toXml(manifest));
        break;
    case Body::Binary:
        f.serveManifest(PropertyList::toBinary(manifest));
        break;
    case Body::NotAPlist:
        f.serveManifest("<html><body>Service unavailable</body></html>");
        break;
    case Body::ArrayRoot:
        // The manifest itself is valid but wrapped in a list, so parsing succeeds and the root has
        // the wrong type.
        f.serveManifest(PropertyList::toXml(QVariantList { manifest }));
        break;
    case Body::NoEntryForModel:
        f.serveManifest(PropertyList::toXml(QVariantMap { { QStringLiteral("Brumo"), manifest.value("Brumo") } }));
        break;
    case Body::Status404:
        f.serveManifest("not found", 404);
        break;
    case Body::Refused:
        // Replaces the base address after the check was constructed, so the refusal is met only if
        // the setting is read when the download starts.
        f.settings->setValue(AppSettings::kUpdateServerBaseUrlKey,
            QStringLiteral("http://127.0.0.1:%1").arg(LoopbackHttpServer::closedPort()));
        break;
    }
    switch (c.logo) {
    case Logo::NotFound:
        f.serveLogo(404);
        break;
    case Logo::StopsHalfWay:
        // The route holds the whole PNG but the transfer stops at half of it, so the failure shows
        // at the HTTP level. CutImage differs: its transfer completes and only decoding can reveal
        // the damage.
        f.serveLogo(200, kNewLogo.size() / 2);
        break;
    case Logo::ErrorPage:
        f.serveLogo(200, -1, "<html><body>Service unavailable</body></html>");
        break;
    case Logo::Empty:
        f.serveLogo(200, -1, QByteArray());
        break;
    case Logo::CutImage:
        // Whole as far as HTTP goes: the body is a PNG's first half, announced as such.
        f.serveLogo(200, -1, kNewLogo.left(kNewLogo.size() / 2));
        break;
    default:
        f.serveLogo();
    }
    // An old manifest from an earlier check must not stand in for a failed download.
    ASSERT_TRUE(testsupport::writeAll(f.manifestFile(), PropertyList::toXml(QVariantMap {})));

    ASSERT_TRUE(f.run());

    // Stops the test here if the count is wrong, because the lines below take the first element. A
    // second end within the extra wait in run() also fails it.
    ASSERT_EQ(f.ended.size(), 1);
    EXPECT_EQ(f.ended.first().first, c.outcome) << f.ended.first().second.toStdString();
    // The order counts: after a download, updateLogoImage has to come before getModleNotification.
    EXPECT_EQ(f.posted, c.posted);
    EXPECT_EQ(f.offers, c.offered ? 1 : 0);
    // The offer is told the version listed, as far as it reads as one.
    if (c.offered) {
        // Dereferences the optional, so a row that expects an offer has to give a software
        // version.
        EXPECT_EQ(f.offeredVersions, QStringList { ManifestCheck::offeredVersion(*c.softwareVersion) });
    }
    EXPECT_EQ(f.server.hits(kLogoPath), c.logoRequested ? 1 : 0);
    // A page is opened only when the offer was made and accepted; the stored http address is
    // expected back as https.
    const QList<QUrl> opened = c.offered && c.answerUpdate
        ? QList<QUrl> { QUrl(QStringLiteral("https://www.varnok.example/support/brumo")) }
        : QList<QUrl> {};
    EXPECT_EQ(f.opener.opened, opened);
    EXPECT_FALSE(QFileInfo::exists(f.logoFile() + QStringLiteral(".download"))) << "a staged logo was left behind";

    if (c.outcome == Outcome::LogoDownloaded) {
        EXPECT_EQ(testsupport::readAll(f.logoFile()), kNewLogo);
        EXPECT_EQ(f.held(), c.imageVersion.value_or(QString()));
        EXPECT_FALSE(QFileInfo::exists(f.manifestFile())) << "the manifest is removed after a logo download";
    } else {
        EXPECT_EQ(f.held(), c.held) << "the stored image version changes only with a downloaded logo";
        EXPECT_EQ(QFileInfo::exists(f.logoFile()), c.logoHeld);
        if (c.logoHeld) {
            EXPECT_EQ(testsupport::readAll(f.logoFile()), kOldLogo);
        }
        // Holds for failed downloads too, because the empty manifest written before the run has to
        // stay in place.
        EXPECT_TRUE(QFileInfo::exists(f.manifestFile()));
    }
}

// The image versions compare by first code unit: "@" is 0x40, "A" 0x41, "B" 0x42. Listed "A" beats
// held "@", listed "A" loses to held "B", and listed "2" (0x32) loses to "@".
const QString at = QStringLiteral("@");
const QString A = QStringLiteral("A");
const QString B = QStringLiteral("B");
const QStringList logoPosts { QStringLiteral("updateLogoImage"), QStringLiteral("getModleNotification") };

// The application counts as 1.0, so "1.1.0" and " 2" lead to an offer while "1.0.5" does not.
// Equal versions still download when the logo file is absent. An unreadable manifest behaves like
// one without an entry: with a logo held the check ends as LogoCurrent, without one as Failed.
// ManifestNotFound holds a logo and yet expects Failed, which separates a failed transfer from an
// empty manifest.
INSTANTIATE_TEST_SUITE_P(ManifestCheck, ManifestCases,
    ::testing::Values(
        // A newer application: the offer, whatever the answer the bank scan follows; no logo.
        Case { "NewerAppAnsweredUpdate", QStringLiteral("1.1.0"), A, at, false, Body::Xml, Logo::Serve, true,
            Outcome::UpdateAvailable, true, false },
        Case { "NewerAppAnsweredLater", QStringLiteral("1.1.0"), A, at, false, Body::Xml, Logo::Serve, false,
            Outcome::UpdateAvailable, true, false },
        Case { "NewerAppInBinaryManifest", QStringLiteral(" 2"), A, at, true, Body::Binary, Logo::Serve, false,
            Outcome::UpdateAvailable, true, false },
        // 1.0.5 and 1.0.0 both read as 1.0: no offer, the logo step runs.
        Case { "PatchVersionIsNoUpdate", QStringLiteral("1.0.5"), A, at, true, Body::Xml, Logo::Serve, false,
            Outcome::LogoDownloaded, false, true, logoPosts },
        Case { "SameVersionIsNoUpdate", QStringLiteral("1.0.0"), QStringLiteral("2"), at, true },
        Case { "TextWithoutNumberIsNoUpdate", QStringLiteral("v2.0"), A, A, true },
        // The logo versions.
        Case { "HeldAtServerA", std::nullopt, A, at, true, Body::Xml, Logo::Serve, false, Outcome::LogoDownloaded,
            false, true, logoPosts },
        Case { "HeldAtServerAInBinaryManifest", QStringLiteral("1.0.0"), A, at, true, Body::Binary, Logo::Serve, false,
            Outcome::LogoDownloaded, false, true, logoPosts },
        Case { "HeldAServerALogoPresent", QStringLiteral("1.0.0"), A, A, true },
        Case { "HeldAServerALogoAbsent", QStringLiteral("1.0.0"), A, A, false, Body::Xml, Logo::Serve, false,
            Outcome::LogoDownloaded, false, true, logoPosts },
        Case { "HeldBServerA", QStringLiteral("1.0.0"), A, B, true },
        Case { "ServerDigitNeverBeatsAt", QStringLiteral("1.0.0"), QStringLiteral("2"), at, true },
        Case { "EmptyServerVersion", QStringLiteral("1.0.0"), QString(), at, true },
        Case { "EmptyHeldVersion", QStringLiteral("1.0.0"), QStringLiteral("0"), QString(), true, Body::Xml,
            Logo::Serve, false, Outcome::LogoDownloaded, false, true, logoPosts },
        // Failures: the bank scan starts all the same, nothing else changes.
        Case { "ManifestNotFound", QStringLiteral("1.1.0"), A, at, true, Body::Status404, Logo::Serve, false,
            Outcome::Failed },
        Case { "ConnectionRefused", QStringLiteral("1.1.0"), A, at, false, Body::Refused, Logo::Serve, false,
            Outcome::Failed },
        Case { "NotAPlistWithLogoHeld", QStringLiteral("1.1.0"), A, at, true, Body::NotAPlist },
        Case { "NotAPlistWithoutLogo", QStringLiteral("1.1.0"), A, at, false, Body::NotAPlist, Logo::Serve, false,
            Outcome::Failed },
        Case { "RootIsNotADictionary", QStringLiteral("1.1.0"), A, at, true, Body::ArrayRoot },
        Case { "NoEntryForTheModel", QStringLiteral("1.1.0"), A, at, false, Body::NoEntryForModel, Logo::Serve, false,
            Outcome::Failed },
        Case { "EntryWithoutImagePath", QStringLiteral("1.0.0"), A, at, true, Body::Xml, Logo::NoImagePath, false,
            Outcome::Failed },
        Case { "LogoNotFound", QStringLiteral("1.0.0"), A, at, true, Body::Xml, Logo::NotFound, false, Outcome::Failed,
            false, true },
        Case { "LogoStopsHalfWay", QStringLiteral("1.0.0"), A, at, true, Body::Xml, Logo::StopsHalfWay, false,
            Outcome::Failed, false, true },
        Case { "LogoOverPlainHttpElsewhere", QStringLiteral("1.0.0"), A, at, true, Body::Xml, Logo::PlainHttpElsewhere,
            false, Outcome::Failed },
        // Only an image replaces the logo held.
        Case { "LogoIsAnErrorPage", QStringLiteral("1.0.0"), A, at, true, Body::Xml, Logo::ErrorPage, false,
            Outcome::Failed, false, true },
        Case { "LogoIsEmpty", QStringLiteral("1.0.0"), A, at, true, Body::Xml, Logo::Empty, false, Outcome::Failed,
            false, true },
        Case { "LogoIsACutImage", QStringLiteral("1.0.0"), A, at, true, Body::Xml, Logo::CutImage, false,
            Outcome::Failed, false, true }),
    [](const auto& info) { return std::string(info.param.name); });

// Once the device is gone the check goes quiet: no outcome, no notification, no change to the
// stored version or the held logo.
TEST(ManifestCheck, PedalPulledWhileTheLogoDownloadsIsIgnored)
{
    Fixture f;
    // The check has not run yet, so the model folder has to be made by hand before an old logo can
    // be put in it.
    QDir().mkpath(QFileInfo(f.logoFile()).path());
    ASSERT_TRUE(testsupport::writeAll(f.logoFile(), kOldLogo));
    f.serveManifest(PropertyList::toXml(
        QVariantMap { { QStringLiteral("Brumo+"), entry(QStringLiteral("1.0.0"), A, f.server.url(kLogoPath)) } }));
    LoopbackHttpServer::Route logo;
    logo.body = kNewLogo;
    // The volume goes away once the logo request is on its way.
    logo.onRequest = [&f] {
        f.state.setDADeviceModel(QString());
        f.state.setDidDconnectVolume(false);
    };
    f.server.setRoute(kLogoPath, logo);

    // Called directly instead of through run(), which waits for an end that must not come here.
    f.check->downloadPlist();
    ASSERT_TRUE(testsupport::waitUntil([&] { return f.server.hits(kLogoPath) == 1; }, 10000));
    // Gives the reply time to arrive and be handled. Without this wait the checks below would pass
    // before the check had a chance to do anything wrong.
    testsupport::waitUntil([] { return false; }, 500);

    // A logo that arrives for a pedal no longer there is not taken, and not left lying about.
    EXPECT_EQ(testsupport::readAll(f.logoFile()), kOldLogo);
    EXPECT_FALSE(QFileInfo::exists(f.logoFile() + QStringLiteral(".download")));

    EXPECT_TRUE(f.posted.isEmpty()) << f.posted.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(f.ended.isEmpty());
    EXPECT_EQ(f.held(), at);
    EXPECT_TRUE(QFileInfo::exists(f.manifestFile())) << "only a finished logo update removes the manifest";
}

TEST(ManifestCheck, AnotherDeviceTakingThePedalsPlaceIsIgnoredToo)
{
    // An unsupported VARNOK volume replaces the model name but not the connected flag.
    Fixture f;
    f.serveManifest(PropertyList::toXml(
        QVariantMap { { QStringLiteral("Brumo+"), entry(QStringLiteral("1.0.0"), A, f.server.url(kLogoPath)) } }));
    LoopbackHttpServer::Route logo;
    logo.body = kNewLogo;
    // The connected flag stays true, so only comparing the model name with the one the check
    // started for can reveal the change. The new name also contains a path step, which must not
    // lead to a file being written.
    logo.onRequest = [&f] { f.state.setDADeviceModel(QStringLiteral("../Brumo+")); };
    f.server.setRoute(kLogoPath, logo);

    f.check->downloadPlist();
    ASSERT_TRUE(testsupport::waitUntil([&] { return f.server.hits(kLogoPath) == 1; }, 10000));
    testsupport::waitUntil([] { return false; }, 500);
    EXPECT_TRUE(f.posted.isEmpty());
    EXPECT_EQ(f.held(), at);
    EXPECT_FALSE(QFileInfo::exists(f.logoFile())) << "a logo for a pedal no longer there is not taken";
    EXPECT_FALSE(QFileInfo::exists(f.logoFile() + QStringLiteral(".download")));
}

// Names that must not become a folder: empty, with path steps, a mere prefix of a supported name,
// or differing only in case. Each ends as Failed before any request, yet getModleNotification is
// still posted.
TEST(ManifestCheck, OnlyASupportedModelNamesAFolder)
{
    const char* models[] = { "", "../../escaped", "Brumo+/..", ".", "Brumo", "brumo+" };
    for (const char* model : models) {
        SCOPED_TRACE(model);
        Fixture f;
        // Two unfit names are put in the supported list itself, so being listed is not enough for
        // them to pass.
        f.settings->setValue(FirstRun::DeviceArrayKey,
            QStringList { QStringLiteral("Brumo+"), QStringLiteral("../../escaped"), QStringLiteral(".") });
        f.state.setDADeviceModel(QString::fromUtf8(model));
        f.serveManifest(PropertyList::toXml(QVariantMap {}));
        ASSERT_TRUE(f.run());
        ASSERT_EQ(f.ended.size(), 1);
        EXPECT_EQ(f.ended.first().first, Outcome::Failed);
        EXPECT_EQ(f.posted, QStringList { QStringLiteral("getModleNotification") });
        EXPECT_EQ(f.server.hits(kManifestPath), 0);
        // From appdata/device, the name "../../escaped" leads to a folder beside appdata. This
        // listing would show it, and the next one would show anything made inside the device
        // folder.
        EXPECT_EQ(QDir(f.tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            (QStringList { QStringLiteral("appdata"), QStringLiteral("prefs.ini") }));
        EXPECT_EQ(QDir(f.resources + QStringLiteral("/device")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            QStringList {});
    }
}

// Starts without a model folder, unlike the tests that plant an old logo, so a saved logo shows
// that the check made the folder itself.
TEST(ManifestCheck, ModelFolderIsMadeBeforeTheManifestIsFetched)
{
    Fixture f;
    f.serveManifest(PropertyList::toXml(
        QVariantMap { { QStringLiteral("Brumo+"), entry(QStringLiteral("1.0.0"), A, f.server.url(kLogoPath)) } }));
    f.serveLogo();
    ASSERT_FALSE(QFileInfo::exists(QFileInfo(f.logoFile()).path()));
    ASSERT_TRUE(f.run());
    EXPECT_EQ(f.ended.first().first, Outcome::LogoDownloaded);
    EXPECT_EQ(testsupport::readAll(f.logoFile()), kNewLogo);
    // The manifest address is the base address from the settings followed by the fixed manifest
    // path.
    EXPECT_EQ(f.check->manifestUrl(), QUrl(f.server.url(kManifestPath)));
}

// Leading white space is skipped, then digits with at most one decimal point are read up to the
// first other character: "1.2.5" gives 1.2 and "1,5" gives 1. A sign is not accepted, so "-2"
// gives 0, as does text without a leading number. Numeric values are taken as they are; null
// values and dictionaries give 0.
TEST(ManifestCheck, SoftwareVersionReadsAsItsLeadingNumber)
{
    struct Reading {
        QVariant value;
        float expected;
    };
    const Reading readings[] = {
        { QStringLiteral("1.0.0"), 1.0f },
        { QStringLiteral("1.2.5"), 1.2f },
        { QStringLiteral("1.1.0"), 1.1f },
        { QStringLiteral("  \t\n3.25beta"), 3.25f },
        { QStringLiteral(".5"), 0.5f },
        { QStringLiteral("7."), 7.0f },
        { QStringLiteral("."), 0.0f },
        { QStringLiteral(""), 0.0f },
        { QStringLiteral("v1.0"), 0.0f },
        { QStringLiteral("-2"), 0.0f },
        { QStringLiteral("1,5"), 1.0f },
        { QStringLiteral("1.00000001"), 1.0f }, // a 32-bit float cannot tell it from 1
        { 2.5, 2.5f },
        { qint64(3), 3.0f },
        { QVariant(), 0.0f },
        { QVariantMap {}, 0.0f },
    };
    for (const Reading& r : readings)
        EXPECT_FLOAT_EQ(ManifestCheck::leadingNumber(r.value), r.expected) << r.value.toString().toStdString();
    // A 1 followed by 60 zeros is beyond the range of a 32-bit float. It still has to compare as
    // greater than 1 rather than collapse to 0.
    EXPECT_GT(ManifestCheck::leadingNumber(QStringLiteral("1") + QString(60, QLatin1Char('0'))), 1.0f);
}

// Only the first UTF-16 unit counts, so "AB" reads as "A". The emoji U+1F600 is stored as a
// surrogate pair and gives its first half, 0xD83D. Empty, null and non-string values give 0, which
// is below every character a version could start with.
TEST(ManifestCheck, ImageVersionComparesItsFirstCodeUnit)
{
    EXPECT_EQ(ManifestCheck::firstCode(QStringLiteral("@")), 0x40);
    EXPECT_EQ(ManifestCheck::firstCode(QStringLiteral("AB")), 0x41);
    EXPECT_EQ(ManifestCheck::firstCode(QStringLiteral("\U0001F600")), 0xD83D) << "a UTF-16 code unit, not a code point";
    EXPECT_EQ(ManifestCheck::firstCode(QString()), 0);
    EXPECT_EQ(ManifestCheck::firstCode(QVariant()), 0);
    EXPECT_EQ(ManifestCheck::firstCode(65), 0) << "not a string";
}

// The scheme changes while host, path and query stay as they are.
TEST(ManifestCheck, SupportPageIsOpenedOverHttps)
{
    EXPECT_EQ(ManifestCheck::secureSupportPage(QUrl(QStringLiteral("http://www.varnok.com/support?p=1"))),
        QUrl(QStringLiteral("https://www.varnok.com/support?p=1")));
    // An explicit port 80 belongs to http and has to go with it; kept, it would send the https
    // request to the plain http port.
    EXPECT_EQ(ManifestCheck::secureSupportPage(QUrl(QStringLiteral("http://www.varnok.com:80/s"))),
        QUrl(QStringLiteral("https://www.varnok.com/s")));
    EXPECT_EQ(ManifestCheck::secureSupportPage(QUrl(QStringLiteral("https://www.varnok.com/s"))),
        QUrl(QStringLiteral("https://www.varnok.com/s")));
}

} // namespace
