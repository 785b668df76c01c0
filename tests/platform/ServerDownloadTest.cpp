/*
 * Runs ServerDownload against a small HTTP server inside the test and checks what ends up on disk
 * and what the completion callback reports. A Fixture joins a temporary folder, the server and a
 * Result; its start() begins a download whose callback fills the Result, and finish() waits for
 * that callback, so routes and old files must be in place before start(). The table of Case values
 * covers status codes, cut bodies and redirects, while separate tests cover refused URLs, time and
 * size limits, a missing folder and the completing thread. The last test checks the URL and
 * redirect rules directly, without any transfer.
 */
#include "platform/ServerDownload.h"

#include "LoopbackHttpServer.h"
#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Written to the target before a download, so that a test can tell a kept file from a replaced or
// emptied one.
const QByteArray kOldBody = "the file that was there before";

// What the callback passed on its latest run. The counter shows a second completion, which the
// other fields would hide by being overwritten.
struct Result {
    int calls = 0;
    QString localPath;
    QString location;
    std::optional<QString> error;
};

// The callback captures this object, so a test has to call finish() before the Fixture goes out of
// scope.
struct Fixture {
    QTemporaryDir tmp;
    LoopbackHttpServer server;
    // Built from tmp, so it must stay declared below it: members are initialised in the order of
    // declaration.
    QString target = tmp.filePath(QStringLiteral("target.bin"));
    Result result;

    // Starts the download and checks that nothing completes before start() returns.
    void start(const QString& url, ServerDownload::Limits limits = {})
    {
        ServerDownload::start(
            url, target,
            [this](const QString& path, const QString& location, const auto& error) {
                ++result.calls;
                result.localPath = path;
                result.location = location;
                result.error = error;
            },
            limits);
        // The callback has to come later, from the event loop, so a caller can finish its own
        // setup after start() returns, even when the URL is refused at once.
        EXPECT_EQ(result.calls, 0) << "completion ran inside start()";
    }
    bool finish()
    {
        // Waits for the first completion and keeps the outcome, because the extra wait below has a
        // predicate that stays false and therefore runs to its limit.
        const bool done = testsupport::waitUntil([this] { return result.calls > 0; }, 10000);
        // Anything that would complete a second time has had its chance now.
        testsupport::waitUntil([] { return false; }, 100);
        return done;
    }
    // The folder holds the target (or nothing) and no temporary file.
    QStringList files() const { return QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden); }
};

QByteArray pattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // The i / 251 term keeps the bytes from repeating every 256: position 0 holds 0, but position
    // 256 holds (1792 + 1) & 0xff = 1. A lost or shifted block of 256 bytes thus shows up in the
    // comparison.
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return bytes;
}

// One row of the table: what the server answers at /file and what must be on disk afterwards. For
// a failure expectedBody is unused, since the old body is expected instead.
struct Case {
    const char* name;
    LoopbackHttpServer::Route route;
    // Extra routes: a redirect's target.
    QList<QPair<QString, LoopbackHttpServer::Route>> others;
    bool success;
    QByteArray expectedBody; // when success
};

class DownloadCases : public ::testing::TestWithParam<Case> { };

TEST_P(DownloadCases, StoresOnlyACompleteSuccessfulBody)
{
    const Case& c = GetParam();
    Fixture f;
    // The target exists before every case, so success has to replace a file and failure has to
    // leave one alone.
    ASSERT_TRUE(testsupport::writeAll(f.target, kOldBody));
    f.server.setRoute(QStringLiteral("/file"), c.route);
    for (const auto& [path, route] : c.others)
        f.server.setRoute(path, route);

    f.start(f.server.url(QStringLiteral("/file")));
    ASSERT_TRUE(f.finish());

    EXPECT_EQ(f.result.calls, 1);
    // The callback names the requested path in both outcomes; location is the field that tells
    // whether a file was stored there.
    EXPECT_EQ(f.result.localPath, f.target);
    if (c.success) {
        // The text after << is evaluated only when the check fails, which is when error holds a
        // value, so the dereference does not touch an empty optional.
        EXPECT_FALSE(f.result.error) << f.result.error->toStdString();
        EXPECT_EQ(f.result.location, f.target);
        EXPECT_EQ(testsupport::readAll(f.target), c.expectedBody);
    } else {
        EXPECT_TRUE(f.result.error);
        EXPECT_TRUE(f.result.location.isEmpty());
        EXPECT_EQ(testsupport::readAll(f.target), kOldBody) << "a failed download must leave the old file";
    }
    // files() also lists hidden entries, so a partial file with a leading dot would be found too.
    EXPECT_EQ(f.files(), QStringList { QStringLiteral("target.bin") }) << "temporary file left behind";
}

LoopbackHttpServer::Route answer(int status, QByteArray body = "new body", qsizetype cutAfter = -1)
{
    // Starts from a default Route and sets three fields. With cutAfter left at -1 the callers
    // expect the whole body to arrive.
    LoopbackHttpServer::Route r;
    r.status = status;
    r.body = std::move(body);
    r.cutAfter = cutAfter;
    return r;
}

LoopbackHttpServer::Route redirect(const QByteArray& location)
{
    // The 302 has a body of its own, "moved", so a test that stored the redirect's answer instead
    // of its target's would see the wrong bytes.
    LoopbackHttpServer::Route r = answer(302, "moved");
    r.headers = { { "Location", location } };
    return r;
}

// The success rows include an empty body, which must still replace the old file with one of zero
// bytes. StopsHalfWay cuts a body of 262144 bytes at 102400 and must count as a failure despite
// its status 200. RedirectToA404 sets no route for /gone. The names become part of the test names,
// so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(ServerDownload, DownloadCases,
    ::testing::Values(Case { "Ok200ReplacesTheOlderFile", answer(200), {}, true, "new body" },
        Case { "Created201CountsAsSuccess", answer(201), {}, true, "new body" },
        Case { "EmptyBodyGivesAnEmptyFile", answer(200, ""), {}, true, "" },
        Case { "LargeBodyArrivesWhole", answer(200, pattern(3 * 1024 * 1024 + 17)), {}, true,
            pattern(3 * 1024 * 1024 + 17) },
        Case { "NotFound404", answer(404, "<html>not here</html>"), {}, false, {} },
        Case { "ServerError500", answer(500), {}, false, {} },
        Case { "NotModified304", answer(304, ""), {}, false, {} },
        Case { "StopsHalfWay", answer(200, pattern(256 * 1024), 100 * 1024), {}, false, {} },
        Case { "RedirectOnThisComputerIsFollowed", redirect("/moved"),
            { { QStringLiteral("/moved"), answer(200, "moved body") } }, true, "moved body" },
        Case { "RedirectToPlainHttpElsewhereIsRefused", redirect("http://example.com/file"), {}, false, {} },
        Case { "RedirectToAnotherSchemeIsRefused", redirect("ftp://127.0.0.1/file"), {}, false, {} },
        Case { "RedirectToA404", redirect("/gone"), {}, false, {} }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ServerDownload, RefusedOrMalformedUrlsCompleteWithAnErrorLater)
{
    // Blank text, relative references, other schemes, plain http to hosts that are not this
    // computer, and broken hosts. The host 127.0.0.1.example.com only begins like a loopback
    // address, so a check by prefix would let it through.
    const char* urls[] = {
        "",
        "   ",
        "not a url",
        "/Looper/Varnok/main_server.plist",
        "ftp://127.0.0.1/file",
        "file:///etc/hostname",
        "http://example.com/file",
        "http://10.0.0.1/file",
        "http://127.0.0.1.example.com/file",
        "https://",
        "http://[::1",
    };
    for (const char* url : urls) {
        SCOPED_TRACE(url);
        // A new Fixture for each URL starts calls at 0 and gives each its own folder. No route is
        // set, because none of these URLs should lead to a stored file.
        Fixture f;
        ASSERT_TRUE(testsupport::writeAll(f.target, kOldBody));
        f.start(QString::fromUtf8(url));
        ASSERT_TRUE(f.finish());
        EXPECT_EQ(f.result.calls, 1);
        EXPECT_TRUE(f.result.error);
        EXPECT_EQ(testsupport::readAll(f.target), kOldBody);
    }
}

TEST(ServerDownload, ConnectionRefusedStoresNothing)
{
    Fixture f;
    // No old file is written here, so the empty folder at the end rules out both a target and a
    // temporary file.
    f.start(QStringLiteral("http://127.0.0.1:%1/file").arg(LoopbackHttpServer::closedPort()));
    ASSERT_TRUE(f.finish());
    EXPECT_EQ(f.result.calls, 1);
    EXPECT_TRUE(f.result.error);
    EXPECT_TRUE(f.files().isEmpty());
}

// A server that keeps the connection alive with a byte now and then never trips the idle timer;
// the deadline still ends the transfer, and says it timed out.
TEST(ServerDownload, ATricklingServerIsStoppedByTheDeadline)
{
    Fixture f;
    ASSERT_TRUE(testsupport::writeAll(f.target, kOldBody));
    LoopbackHttpServer::Route slow = answer(200, QByteArray(1000, 'x'));
    // Pauses of 100 ms stay well under the idle limit of 1000 ms set below. At one byte per pause
    // the 1000 bytes would need about 100 s, far beyond the deadline of 1500 ms.
    slow.trickleMs = 100;
    f.server.setRoute(QStringLiteral("/file"), slow);
    ServerDownload::Limits limits;
    limits.idleTimeoutMs = 1000;
    limits.deadlineMs = 1500;
    f.start(f.server.url(QStringLiteral("/file")), limits);
    ASSERT_TRUE(f.finish());
    ASSERT_TRUE(f.result.error);
    EXPECT_TRUE(f.result.error->contains(QStringLiteral("timed out"))) << f.result.error->toStdString();
    EXPECT_EQ(testsupport::readAll(f.target), kOldBody);
    EXPECT_EQ(f.files(), QStringList { QStringLiteral("target.bin") });
}

TEST(ServerDownload, ARedirectLoopIsNamedAsSuch)
{
    Fixture f;
    // The two routes point at each other, so following them goes /file, /again, /file and so on.
    // The error must say it is a loop, not just that the download failed.
    f.server.setRoute(QStringLiteral("/file"), redirect("/again"));
    f.server.setRoute(QStringLiteral("/again"), redirect("/file"));
    f.start(f.server.url(QStringLiteral("/file")));
    ASSERT_TRUE(f.finish());
    ASSERT_TRUE(f.result.error);
    EXPECT_TRUE(f.result.error->contains(QStringLiteral("redirect loop"))) << f.result.error->toStdString();
}

TEST(ServerDownload, ABodyAboveTheLimitIsRefused)
{
    Fixture f;
    ASSERT_TRUE(testsupport::writeAll(f.target, kOldBody));
    // One byte over the limit is the smallest body that must be refused. Using the constant keeps
    // the test at the boundary when the limit changes.
    f.server.setRoute(QStringLiteral("/file"), answer(200, pattern(ServerDownload::kMaxBytes + 1)));
    f.start(f.server.url(QStringLiteral("/file")));
    ASSERT_TRUE(f.finish());
    ASSERT_TRUE(f.result.error);
    EXPECT_TRUE(f.result.error->contains(QStringLiteral("larger than"))) << f.result.error->toStdString();
    EXPECT_EQ(testsupport::readAll(f.target), kOldBody);
}

TEST(ServerDownload, TargetInAMissingFolderFails)
{
    Fixture f;
    f.server.setRoute(QStringLiteral("/file"), answer(200));
    // Changed before start(), which reads target when it is called. Only the temporary folder
    // itself exists, so none of the three folders in between does.
    f.target = f.tmp.filePath(QStringLiteral("no/such/folder/target.bin"));
    f.start(f.server.url(QStringLiteral("/file")));
    ASSERT_TRUE(f.finish());
    EXPECT_TRUE(f.result.error);
    EXPECT_FALSE(QFileInfo::exists(f.target));
}

TEST(ServerDownload, CompletesOnTheMainThreadWhenStartedFromAnother)
{
    Fixture f;
    f.server.setRoute(QStringLiteral("/file"), answer(200));
    QThread* mainThread = QThread::currentThread();
    QThread* completedOn = nullptr;
    // Calls ServerDownload::start() directly, since the worker's function returns right afterwards
    // and runs no event loop that could deliver the callback.
    std::unique_ptr<QThread> worker(QThread::create([&] {
        ServerDownload::start(f.server.url(QStringLiteral("/file")), f.target,
            [&](const QString&, const QString&, const auto&) { completedOn = QThread::currentThread(); });
    }));
    worker->start();
    // The main thread is blocked here, so start() must return without needing the main event loop.
    // The callback can then run in the waitUntil() that follows.
    worker->wait();
    ASSERT_TRUE(testsupport::waitUntil([&] { return completedOn != nullptr; }, 10000));
    EXPECT_EQ(completedOn, mainThread);
    EXPECT_EQ(testsupport::readAll(f.target), QByteArray("new body"));
}

TEST(ServerDownload, UrlRules)
{
    struct Rule {
        const char* url;
        bool allowed;
    };
    const Rule rules[] = {
        { "https://download.varnok.com/Looper/Varnok/main_server.plist", true },
        { "HTTPS://download.varnok.com/x", true },
        { "http://download.varnok.com/x", false },
        { "http://127.0.0.1:8080/x", true },
        { "http://127.9.9.9/x", true },
        { "http://[::1]:8080/x", true },
        { "http://localhost/x", true },
        { "http://192.168.1.2/x", false },
        { "ftp://download.varnok.com/x", false },
        { "file:///tmp/x", false },
        { "https:///x", false },
    };
    for (const Rule& r : rules) {
        QString why;
        EXPECT_EQ(ServerDownload::isAllowedUrl(QUrl(QString::fromUtf8(r.url)), &why), r.allowed) << r.url;
        // A reason must be given exactly when the URL is refused; an allowed URL leaves why empty.
        EXPECT_EQ(why.isEmpty(), r.allowed) << r.url;
    }

    struct Hop {
        const char* from;
        const char* to;
        bool allowed;
    };
    const Hop hops[] = {
        { "https://a.example/x", "https://b.example/y", true },
        { "https://a.example/x", "http://a.example/x", false },
        { "https://a.example/x", "http://127.0.0.1/x", false },
        { "http://127.0.0.1/x", "http://127.0.0.1:81/y", true },
        { "http://127.0.0.1/x", "https://a.example/y", true },
        { "http://127.0.0.1/x", "http://a.example/y", false },
    };
    for (const Hop& h : hops) {
        EXPECT_EQ(ServerDownload::isAllowedRedirect(QUrl(QString::fromUtf8(h.from)), QUrl(QString::fromUtf8(h.to))),
            h.allowed)
            << h.from << " -> " << h.to;
    }
}

} // namespace
