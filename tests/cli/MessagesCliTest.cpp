// What brumoctl prints when a transfer fails: the window's message, then the cause, and
// nothing of the libraries underneath.
#include "../device/VolumeFixture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

using testsupport::runBrumoctl;

class MessagesCliTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vol.addBank(QStringLiteral("BANK1"), QStringLiteral("Empty"));
        // An MPEG frame header followed by rubbish: the MP3 decoder complains on its own.
        QByteArray mp3;
        for (int i = 0; i < 200; ++i)
            mp3 += QByteArray("\xff\xfb\x90\x64", 4) + "garbagegarbage";
        brokenMp3 = files.filePath(QStringLiteral("broken.mp3"));
        ASSERT_TRUE(testsupport::writeAll(brokenMp3, mp3));
    }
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
        EXPECT_EQ(QString::fromUtf8(c.result.err), c.expected);
        EXPECT_TRUE(c.result.out.isEmpty());
    }
    EXPECT_FALSE(QFile::exists(files.filePath("out.wav")));
    EXPECT_FALSE(QFile::exists(files.filePath("o.wav")));
}

} // namespace
