// What brumoctl prints when a transfer fails: the window's message, then the cause, and
// nothing of the libraries underneath.
#include "../device/VolumeFixture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testsupport::runBrumoctl;

// Checks the exact stderr of failed commands against a scratch volume holding BANK1 and a scratch
// folder holding a broken MP3. SetUp builds both before the test body, and googletest makes a new
// fixture per test, so nothing carries over. Commands that work on a bank go through onPedal;
// convert and inspect are run without a volume.
class MessagesCliTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vol.addBank(QStringLiteral("BANK1"), QStringLiteral("Empty"));
        // An MPEG frame header followed by rubbish: the MP3 decoder complains on its own.
        QByteArray mp3;
        // The header returns every 18 bytes (4 of header, 14 of text), 3600 bytes in all, so the
        // decoder meets frame starts again and again but no audio behind them. The explicit length
        // 4 makes the array exactly the header bytes.
        for (int i = 0; i < 200; ++i)
            mp3 += QByteArray("\xff\xfb\x90\x64", 4) + "garbagegarbage";
        brokenMp3 = files.filePath(QStringLiteral("broken.mp3"));
        ASSERT_TRUE(testsupport::writeAll(brokenMp3, mp3));
    }
    // Puts the global --volume option in front of the command, so a case lists just the command
    // and its arguments.
    testsupport::ProcessResult onPedal(const QStringList& args)
    {
        return runBrumoctl(QStringList { QStringLiteral("--volume"), vol.root() } + args);
    }
    VolumeFixture vol;
    QTemporaryDir files;
    QString brokenMp3;
};

TEST_F(MessagesCliTest, TheMessageThenItsCauseAndNoLibraryNoise)
{
    // Holds the finished result, not the arguments: the five commands run in order while the array
    // is being initialised, before the first expectation is checked.
    struct Case {
        const char* what;
        testsupport::ProcessResult result;
        QString expected;
    };
    const Case cases[] = {
        { "convert of a broken MP3", runBrumoctl({ QStringLiteral("convert"), brokenMp3, files.filePath("o.wav") }),
            QStringLiteral("Failed to convert audio file.\n%1 is not audio that can be read\n").arg(brokenMp3) },
        { "import of a broken MP3", onPedal({ QStringLiteral("import"), QStringLiteral("BANK1"), brokenMp3 }),
            QStringLiteral("Failed to Import audio file. Please try again.\n%1 is not audio that can be read\n")
                .arg(brokenMp3) },
        { "import of a folder", onPedal({ QStringLiteral("import"), QStringLiteral("BANK1"), files.path() }),
            QStringLiteral("Failed to Import audio file. Please try again.\n%1 is not a regular file\n")
                .arg(files.path()) },
        { "export of a bank without a loop",
            onPedal({ QStringLiteral("export"), QStringLiteral("BANK1"), files.filePath("out.wav") }),
            QStringLiteral("Failed to Export audio file. Please try again.\nBANK1 holds no loop\n") },
        { "inspect of a broken MP3", runBrumoctl({ QStringLiteral("inspect"), brokenMp3 }),
            QStringLiteral("%1 is not an audio file that can be read.\n").arg(brokenMp3) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.result.exitCode, 1);
        // Compares stderr as a whole, not by a substring, so a single extra line from a decoder
        // fails the case. For the broken MP3, convert must print exactly two lines, while inspect
        // prints one.
        EXPECT_EQ(QString::fromUtf8(c.result.err), c.expected);
        EXPECT_TRUE(c.result.out.isEmpty());
    }
    // A failed export or convert must not leave an output file behind, not even an empty one.
    EXPECT_FALSE(QFile::exists(files.filePath("out.wav")));
    EXPECT_FALSE(QFile::exists(files.filePath("o.wav")));
}

// Files that another user's permissions keep from brumoctl. Root reads everything, so a test run
// as root runs brumoctl as "nobody" (the files stay root's); the messages are what that user sees.
class OtherUsersFilesCliTest : public ::testing::Test {
protected:
    // Opens up the folders brumoctl has to enter, because QTemporaryDir creates its folder for the
    // owner alone. What is then still denied comes from the file modes and the lock that the cases
    // set up. A skip or a failed assertion here keeps the test body from running.
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root, to stand for the owner of the files and run brumoctl as another user";
        // Everyone may pass through and write where brumoctl has to; the sticky root keeps others'
        // files (a lock) from being replaced, as in a shared folder.
        ASSERT_EQ(::chmod(QFile::encodeName(vol.root()).constData(), 01777), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(files.path()).constData(), 0777), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(home.path()).constData(), 0777), 0);
        // With the bank folders open to everyone, a refused import or export is down to the file
        // or the lock, not to the folder around it.
        for (const char* code : { "BANK0", "BANK1" })
            ASSERT_EQ(::chmod(QFile::encodeName(vol.bank(QLatin1String(code))).constData(), 0777), 0);
        ASSERT_TRUE(testsupport::writeAll(source, testsupport::wave16MonoAt(8000, 800)));
    }
    // Starts brumoctl through setpriv, which changes user and group and then executes it. Clearing
    // the supplementary groups matters, since a group inherited from root could still grant
    // access. HOME and the XDG folders point into the scratch home, which this user may write to,
    // unlike root's own.
    testsupport::ProcessResult asNobody(const QStringList& args)
    {
        return testsupport::runProcess(QStringLiteral("setpriv"),
            QStringList { QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                QStringLiteral("--clear-groups"), testsupport::brumoctlPath(), QStringLiteral("--volume"), vol.root() }
                + args,
            { QStringLiteral("HOME=") + home.path(), QStringLiteral("XDG_CONFIG_HOME=") + home.filePath(".config"),
                QStringLiteral("XDG_CACHE_HOME=") + home.filePath(".cache") });
    }
    // Mode 0600 on a file of root's shuts out the user that asNobody runs as. ASSERT_EQ needs a
    // function returning void, and a failure leaves this helper alone, not the test that called
    // it.
    static void keepToOwner(const QString& path) { ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0600), 0); }

    VolumeFixture vol;
    QTemporaryDir files;
    QTemporaryDir home;
    // Members are initialised in order of declaration, so the banks must stay below vol and source
    // below files. It also means the bank folders exist by the time SetUp changes their modes.
    const QString bank0 = vol.addBank(QStringLiteral("BANK0"), QStringLiteral("Intro"), 1.0, 0);
    const QString bank1 = vol.addBank(QStringLiteral("BANK1"), QStringLiteral("Empty"), -1, 1);
    const QString source = files.filePath(QStringLiteral("take.wav"));
};

// The cases share one volume and run in order, each starting from what the one before left, so
// reordering them can change which error comes up.
TEST_F(OtherUsersFilesCliTest, PermissionIsSaidAsSuchAndALeftLockNamesItsOwnerAndTheFix)
{
    const QString lock = vol.root() + QStringLiteral("/.BANK1.lock");
    struct Case {
        const char* what;
        // Kept as a function and called in the loop, so that one case's modes and lock are not
        // already in place while an earlier case runs.
        std::function<void()> setUp;
        QStringList args;
        QString expected; // stderr, whole
    };
    const Case cases[] = {
        { "import of a file only its owner may read", [&] { keepToOwner(source); },
            { QStringLiteral("import"), QStringLiteral("BANK1"), source },
            QStringLiteral("Failed to Import audio file. Please try again.\n%1 cannot be read: Permission denied\n")
                .arg(source) },
        { "export of a loop only its owner may read", [&] { keepToOwner(vol.loopPath(QStringLiteral("BANK0"))); },
            { QStringLiteral("export"), QStringLiteral("BANK0"), files.filePath(QStringLiteral("out.wav")) },
            QStringLiteral("Failed to Export audio file. Please try again.\ncannot open BANK0's LOOPER.WAV: Permission "
                           "denied\n") },
        { "import into a bank whose lock file root left",
            [&] {
                // The first case left the source at 0600. Without making it readable again, the
                // import could fail on the source instead of on the lock.
                ASSERT_EQ(::chmod(QFile::encodeName(source).constData(), 0644), 0);
                // The test runs as root, so root owns this file, and the sticky volume root stops
                // the other user from removing it. The text does not contain "root", so the user
                // named in the expected message cannot have been read from it.
                ASSERT_TRUE(testsupport::writeAll(lock, "brumoctl 4711 studio\n"));
            },
            { QStringLiteral("import"), QStringLiteral("BANK1"), source },
            QStringLiteral("Failed to Import audio file. Please try again.\nBANK1 cannot be reserved for this work: "
                           "Permission denied. A Brumo run as user root left its mark on BANK1, and this user may not "
                           "take it over. Once no Brumo of user root is running, writing to BANK1 once with Brumo as "
                           "that user (or as root) clears it.\n") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.setUp();
        // Taken after setUp, so the mode change or the new lock belongs to the starting state and
        // just brumoctl's own changes would show.
        const auto before = vol.snapshot();
        const auto r = asNobody(c.args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(QString::fromUtf8(r.err), c.expected);
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_EQ(vol.snapshot(), before) << "the pedal was not touched";
    }
    EXPECT_FALSE(QFile::exists(files.filePath(QStringLiteral("out.wav"))));
}

} // namespace
