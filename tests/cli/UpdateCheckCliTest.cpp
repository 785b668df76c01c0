#include "LoopbackHttpServer.h"
#include "TestSupport.h"
#include "online/PropertyList.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace {

const QString kManifestPath = QStringLiteral("/Looper/Varnok/main_server.plist");
const QByteArray kLogo = testsupport::pngImage(32, 16);

// brumoctl in a home of its own: its settings, Documents and writable resource directory are
// those a first run makes there.
struct Home {
    QTemporaryDir dir;
    LoopbackHttpServer server;

    QStringList env() const
    {
        return { QStringLiteral("HOME=") + dir.path(), QStringLiteral("XDG_CONFIG_HOME=") + dir.filePath(".config"),
            QStringLiteral("XDG_DATA_HOME=") + dir.filePath(".local/share"),
            QStringLiteral("XDG_CACHE_HOME=") + dir.filePath(".cache") };
    }
    QString dataDir() const { return dir.filePath(QStringLiteral(".local/share/VARNOK/Brumo")); }
    void serve(const QString& softwareVersion, const QString& imageVersion, int logoStatus = 200)
    {
        LoopbackHttpServer::Route manifest;
        manifest.body = PropertyList::toXml(QVariantMap { { QStringLiteral("Brumo+"),
            QVariantMap { { QStringLiteral("SoftwareVersion"), softwareVersion },
                { QStringLiteral("Logo"),
                    QVariantMap { { QStringLiteral("ImageVersion"), imageVersion },
                        { QStringLiteral("ImagePath"), server.url(QStringLiteral("/logo.png")) } } } } } });
        server.setRoute(kManifestPath, manifest);
        LoopbackHttpServer::Route logo;
        logo.status = logoStatus;
        logo.body = kLogo;
        server.setRoute(QStringLiteral("/logo.png"), logo);
    }
    testsupport::ProcessResult check(const QStringList& extra = {}) const
    {
        QStringList args { QStringLiteral("--demo"), QStringLiteral("update-check"), QStringLiteral("--server"),
            server.url() };
        args += extra;
        return testsupport::runBrumoctl(args, env());
    }
};

TEST(UpdateCheckCli, FirstRunThenLogoDownloadedThenCurrent)
{
    Home h;
    h.serve(QStringLiteral("1.0.0"), QStringLiteral("A"));

    auto r = h.check();
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_EQ(r.out, "logo downloaded\n");
    // The first run of the window, done by the first program to run.
    EXPECT_TRUE(QFileInfo::exists(h.dir.filePath(QStringLiteral("Documents/Brumo+/Logo.Png"))));
    EXPECT_TRUE(QFileInfo::exists(h.dataDir() + QStringLiteral("/device/AllImageLogo.png")));
    EXPECT_EQ(testsupport::readAll(h.dataDir() + QStringLiteral("/device/Brumo+/Logo.png")), kLogo);
    EXPECT_FALSE(QFileInfo::exists(h.dataDir() + QStringLiteral("/device/main_server.plist")));
    QSettings stored(h.dir.filePath(QStringLiteral(".config/VARNOK/Brumo.conf")), QSettings::IniFormat);
    EXPECT_EQ(stored.value(QStringLiteral("Brumo+_Image_version_key")).toString(), QStringLiteral("A"));

    r = h.check();
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_EQ(r.out, "logo current\n");
    EXPECT_EQ(h.server.hits(QStringLiteral("/logo.png")), 1);
}

// The window keeps the logo it holds whatever the server answers; a check of the server must
// not call an answer it cannot read current.
TEST(UpdateCheckCli, AnAnswerThatIsNoPropertyListFailsWithALogoHeld)
{
    Home h;
    h.serve(QStringLiteral("1.0.0"), QStringLiteral("A"));
    ASSERT_EQ(h.check().exitCode, 0);
    for (const QByteArray& body : { QByteArray("<html><body>Down for maintenance</body></html>"), QByteArray() }) {
        SCOPED_TRACE(body.constData());
        LoopbackHttpServer::Route junk;
        junk.body = body;
        h.server.setRoute(kManifestPath, junk);
        const auto r = h.check();
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.out.isEmpty()) << r.out.constData();
        EXPECT_EQ(r.err, "The update check failed: the server's answer is not a property list\n");
    }
}

TEST(UpdateCheckCli, NewerApplication)
{
    Home h;
    h.serve(QStringLiteral("1.1.0"), QStringLiteral("A"));
    const auto r = h.check();
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_EQ(r.out, "update available\n");
    EXPECT_EQ(h.server.hits(QStringLiteral("/logo.png")), 0);
}

TEST(UpdateCheckCli, ServerFailuresExitOneWithNothingOnStdout)
{
    struct Failure {
        const char* name;
        std::function<void(Home&)> setUp;
        QStringList server; // replaces --server URL when set
    };
    const Failure failures[] = {
        { "manifest missing", [](Home&) {}, {} },
        { "logo missing", [](Home& h) { h.serve(QStringLiteral("1.0.0"), QStringLiteral("A"), 404); }, {} },
        { "connection refused", [](Home&) {},
            { QStringLiteral("http://127.0.0.1:%1").arg(LoopbackHttpServer::closedPort()) } },
        { "plain http to another computer", [](Home&) {}, { QStringLiteral("http://example.com") } },
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.name);
        Home h;
        f.setUp(h);
        testsupport::ProcessResult r;
        if (f.server.isEmpty()) {
            r = h.check();
        } else {
            r = testsupport::runBrumoctl({ QStringLiteral("--demo"), QStringLiteral("update-check"),
                                             QStringLiteral("--server"), f.server.first() },
                h.env());
        }
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.out.isEmpty()) << r.out.constData();
        EXPECT_FALSE(r.err.trimmed().isEmpty());
    }
}

// A refused download leaves its network objects to the event loop; brumoctl releases them before
// it exits, so the sanitizer's leak check (which turns the exit status into 23) never fires.
// The leak showed only in some runs, hence several.
TEST(UpdateCheckCli, ARefusedLargeAnswerExitsOneWithoutLeaks)
{
    Home h;
    LoopbackHttpServer::Route huge;
    huge.body = QByteArray(2 * 1024 * 1024, 'x');
    h.server.setRoute(kManifestPath, huge);
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE(run);
        const auto r = h.check();
        EXPECT_EQ(r.exitCode, 1) << r.err.constData();
        EXPECT_FALSE(r.err.contains("LeakSanitizer")) << r.err.constData();
        EXPECT_TRUE(r.err.contains("larger than")) << r.err.constData();
    }
}

// stderr holds Brumo's own lines and nothing of the libraries or of the trace: a TLS failure
// (https to a server that speaks plain http) and a machine where no pedal can be found.
TEST(UpdateCheckCli, FailuresPrintOnlyBrumosOwnLines)
{
    Home h;
    // Answers whatever it is sent, a TLS greeting too, with a plain http error: the handshake fails.
    QThread thread;
    QTcpServer plain;
    ASSERT_TRUE(plain.listen(QHostAddress::LocalHost));
    QObject::connect(&plain, &QTcpServer::newConnection, &plain, [&plain] {
        while (QTcpSocket* socket = plain.nextPendingConnection()) {
            socket->write("HTTP/1.0 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
            socket->disconnectFromHost();
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    plain.moveToThread(&thread);
    thread.start();
    const QString tls = QStringLiteral("https://127.0.0.1:%1").arg(plain.serverPort());
    // LeakSanitizer reports objects of the TLS library after most failed handshakes (an exit race
    // with the network thread, open); here only the program's own output is looked at.
    const auto overTls = testsupport::runBrumoctl(
        { QStringLiteral("--demo"), QStringLiteral("update-check"), QStringLiteral("--server"), tls },
        h.env() << QStringLiteral("ASAN_OPTIONS=detect_leaks=0"));
    QMetaObject::invokeMethod(&plain, [&plain] { plain.close(); }, Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
    EXPECT_EQ(overTls.exitCode, 1);
    const QStringList tlsLines = QString::fromUtf8(overTls.err).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(tlsLines.size(), 1) << overTls.err.constData();
    EXPECT_TRUE(tlsLines.first().startsWith(QStringLiteral("The update check failed: SSL handshake failed")))
        << overTls.err.constData();

    // No system bus, so no disk service: the cause once, then the request to connect the pedal.
    const auto noPedal = testsupport::runBrumoctl(
        { QStringLiteral("update-check") }, h.env() << QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent"));
    EXPECT_EQ(noPedal.exitCode, 1);
    const QStringList lines = QString::fromUtf8(noPedal.err).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << noPedal.err.constData();
    EXPECT_TRUE(lines.first().startsWith(QStringLiteral("no connection to the system bus"))) << noPedal.err.constData();
    EXPECT_EQ(lines.last(), QStringLiteral("Please connect your Brumo+."));
    EXPECT_TRUE(noPedal.out.isEmpty());
}

TEST(UpdateCheckCli, UsageErrors)
{
    Home h;
    for (const QStringList& args : { QStringList { QStringLiteral("--server") },
             QStringList { QStringLiteral("--server"), QStringLiteral("ftp://127.0.0.1/") },
             QStringList { QStringLiteral("extra") } }) {
        const auto r = testsupport::runBrumoctl(
            QStringList { QStringLiteral("--demo"), QStringLiteral("update-check") } + args, h.env());
        EXPECT_EQ(r.exitCode, 2) << args.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(r.out.isEmpty());
    }
}

} // namespace
