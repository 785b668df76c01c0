/*
 * Runs brumoctl's list, rename and inspect commands and checks the exit code, stdout and stderr
 * separately. The bank tests work on a volume that the fixture builds anew for each test, so a
 * rename in one test cannot change what another sees. args() puts that volume in front of the
 * command, and lines() cuts the output up for comparison with a whole table. Exit code 1 goes with
 * a request that was refused or failed, 2 with a command line that lacks an argument. The inspect
 * tests need no volume and use sound files in a temporary folder.
 */
#include "../device/VolumeFixture.h"
#include "TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {

using testsupport::runBrumoctl;

// Drops the one empty entry that split() leaves after the final newline: "a\nb\n" splits into a, b
// and an empty string, and a and b stay. Empty output gives an empty list. A second blank line at
// the end would be kept and so would fail a comparison.
QStringList lines(const QByteArray& out)
{
    QStringList l = QString::fromUtf8(out).split(QLatin1Char('\n'));
    if (!l.isEmpty() && l.last().isEmpty())
        l.removeLast();
    return l;
}

class BanksCliTest : public ::testing::Test {
protected:
    BanksCliTest()
    {
        // BANK10 is added before BANK2, but list must sort by bank number: BANK2 becomes row 1 and
        // BANK10 row 4. The 3725.9 seconds must print as 62:05, since 62 * 60 + 5 = 3725; the
        // fraction is cut off and minutes do not roll over into hours.
        volume.addBank(QStringLiteral("BANK10"), QStringLiteral("Last"), 3725.9, 10);
        volume.addBank(QStringLiteral("BANK2"), QStringLiteral("Intro"), 83.4, 2);
        volume.addBank(QStringLiteral("BANK0"));
        volume.addBank(QStringLiteral("BANK5"));
        // 19 zero bytes, 8 bytes of name and 24 zero bytes make a 51-byte record with the name at
        // offset 19. A raw tab would add a column to the table, so list must show U+FFFD in its
        // place, while the JSON keeps the tab.
        volume.writeRecord(
            QStringLiteral("BANK5"), QByteArray(19, '\0') + QByteArray("Tab\there", 8) + QByteArray(24, '\0'));
        volume.addBank(QStringLiteral("BANK7"));
        // The bytes FF FE are not valid UTF-8. The bank must still get its row, with an empty
        // name. The record is again 19 + 2 + 30 = 51 bytes.
        volume.writeRecord(
            QStringLiteral("BANK7"), QByteArray(19, '\0') + QByteArray("\xff\xfe", 2) + QByteArray(30, '\0'));
        // BANK11 and bank3 exist on the volume but must not be listed, so the seven banks added
        // here give five rows.
        volume.addBank(QStringLiteral("BANK11"));
        volume.addBank(QStringLiteral("bank3"));
    }
    QStringList args(std::initializer_list<QString> rest) const
    {
        QStringList a { QStringLiteral("--volume"), volume.root() };
        a.append(QStringList(rest));
        return a;
    }
    VolumeFixture volume;
};

TEST_F(BanksCliTest, ListShowsTheTable)
{
    const auto r = runBrumoctl(args({ QStringLiteral("list") }));
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    // The row number counts the listed banks and is not the bank's own number: BANK5 is row 2.
    EXPECT_EQ(lines(r.out),
        (QStringList {
            QStringLiteral("0\tBANK0\t\t00:00"),
            QStringLiteral("1\tBANK2\tIntro\t01:23"),
            QStringLiteral("2\tBANK5\tTab\ufffdhere\t00:00"),
            QStringLiteral("3\tBANK7\t\t00:00"),
            QStringLiteral("4\tBANK10\tLast\t62:05"),
        }));
}

TEST_F(BanksCliTest, JsonAfterTheCommandIsTheSameAsBefore)
{
    const auto before = runBrumoctl(QStringList { QStringLiteral("--json") } + args({ QStringLiteral("list") }));
    const auto after = runBrumoctl(args({ QStringLiteral("list"), QStringLiteral("--json") }));
    ASSERT_EQ(after.exitCode, 0) << after.err.constData();
    // Only the second run has its exit code checked; equal output and the leading bracket then
    // show that the first one printed the list too.
    EXPECT_EQ(after.out, before.out);
    EXPECT_TRUE(after.out.startsWith('[')) << after.out.constData();
}

TEST_F(BanksCliTest, ListAsJson)
{
    const auto r = runBrumoctl(QStringList { QStringLiteral("--json") } + args({ QStringLiteral("list") }));
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(r.out, &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << r.out.constData();
    const QJsonArray rows = doc.array();
    // Fatal on a wrong count, because the checks below pick rows by index.
    ASSERT_EQ(rows.size(), 5);
    const QJsonObject intro = rows.at(1).toObject();
    EXPECT_EQ(intro.value(QStringLiteral("row")).toInt(), 1);
    EXPECT_EQ(intro.value(QStringLiteral("code")).toString(), QStringLiteral("BANK2"));
    EXPECT_EQ(intro.value(QStringLiteral("name")).toString(), QStringLiteral("Intro"));
    EXPECT_EQ(intro.value(QStringLiteral("duration")).toString(), QStringLiteral("01:23"));
    // The JSON carries the length twice: duration is the table's text in whole seconds, while
    // seconds keeps the fraction.
    EXPECT_DOUBLE_EQ(intro.value(QStringLiteral("seconds")).toDouble(), 83.4);
    EXPECT_TRUE(intro.value(QStringLiteral("loop")).toBool());
    EXPECT_FALSE(rows.at(0).toObject().value(QStringLiteral("loop")).toBool());
    EXPECT_EQ(rows.at(2).toObject().value(QStringLiteral("name")).toString(), QStringLiteral("Tab\there"));
}

TEST_F(BanksCliTest, ListOfAFolderThatIsNotThere)
{
    const auto r
        = runBrumoctl({ QStringLiteral("--volume"), volume.root() + QStringLiteral("/nope"), QStringLiteral("list") });
    EXPECT_EQ(r.exitCode, 1);
    // The error must go to stderr alone, so that whoever reads stdout does not take it for a list.
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_FALSE(r.err.isEmpty());
}

TEST_F(BanksCliTest, RenameWritesTheRecord)
{
    const QByteArray before = volume.record(QStringLiteral("BANK2"));
    const auto r = runBrumoctl(args({ QStringLiteral("rename"), QStringLiteral("BANK2"), QStringLiteral("Go") }));
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_TRUE(r.out.isEmpty());
    QByteArray expected = before;
    // Three bytes change: G, o and a closing zero. The old name Intro filled offsets 19 to 23, so
    // its last letters r and o stay at 22 and 23, and a rename that cleared them would fail here.
    // The length 3 is passed because QByteArray would otherwise stop at the zero and drop it.
    expected.replace(19, 3, QByteArray("Go\0", 3));
    EXPECT_EQ(volume.record(QStringLiteral("BANK2")), expected);
    EXPECT_TRUE(
        lines(runBrumoctl(args({ QStringLiteral("list") })).out).contains(QStringLiteral("1\tBANK2\tGo\t01:23")));

    // A bank without a record gets one: all zero but the name.
    EXPECT_EQ(
        runBrumoctl(args({ QStringLiteral("rename"), QStringLiteral("BANK0"), QStringLiteral("New0") })).exitCode, 0);
    // 19 + 4 + 28 bytes again make the full 51.
    EXPECT_EQ(
        volume.record(QStringLiteral("BANK0")), QByteArray(19, '\0') + QByteArray("New0", 4) + QByteArray(28, '\0'));
}

TEST_F(BanksCliTest, RenameRefusesWhatTheWindowRefuses)
{
    const auto before = volume.snapshot();
    struct Case {
        QString bank;
        QString name;
        QString mentioned; // must appear in the message
    };
    // The last four rows use a bank that can be renamed, so there it is the name that gets
    // refused. The name of 19 letters is one over the limit of 18 that the message has to state.
    const Case cases[] = {
        { QStringLiteral("BANK11"), QStringLiteral("Go"), QStringLiteral("BANK11") }, // not a bank code
        { QStringLiteral("bank3"), QStringLiteral("Go"), QStringLiteral("bank3") }, // a folder, not a bank
        { QStringLiteral("BANK4"), QStringLiteral("Go"), QStringLiteral("BANK4") }, // not on this pedal
        { QStringLiteral("BANK2"), QStringLiteral("Go now"), QStringLiteral("Go now") },
        { QStringLiteral("BANK2"), QString(19, QLatin1Char('a')), QStringLiteral("18") },
        { QStringLiteral("BANK2"), QStringLiteral("Caf\u00e9"), QStringLiteral("Caf\u00e9") },
        { QStringLiteral("BANK2"), QStringLiteral("Go\n"), QStringLiteral("not accepted") },
    };
    for (const Case& c : cases) {
        const auto r = runBrumoctl(args({ QStringLiteral("rename"), c.bank, c.name }));
        EXPECT_EQ(r.exitCode, 1) << qPrintable(c.name);
        EXPECT_TRUE(QString::fromUtf8(r.err).contains(c.mentioned)) << r.err.constData();
        EXPECT_TRUE(r.out.isEmpty());
    }
    // Without a new name this is a usage error, hence 2 and not the 1 of a refused rename.
    EXPECT_EQ(runBrumoctl(args({ QStringLiteral("rename"), QStringLiteral("BANK2") })).exitCode, 2);
    // One comparison covers every run above: a write by any of them would show up here.
    EXPECT_EQ(volume.snapshot(), before);
}

TEST(InspectCli, FiveLinesOfDataAndNothingElse)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("s16.wav"));
    ASSERT_TRUE(
        testsupport::writeSound(file, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, std::vector<double>(2 * 72000, 0.1)));
    // Debug logging on: it must still stay off stdout.
    const QStringList env { QStringLiteral("QT_LOGGING_RULES=brumo.*=true") };
    const auto r = testsupport::runBrumoctl({ QStringLiteral("inspect"), file }, env);
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    // The 144000 samples on two channels are 72000 frames, which last 1.5 s at 48000 per second.
    // At two bytes a sample they take 288000 bytes, so size counts the sound data without the
    // file's header.
    EXPECT_EQ(lines(r.out),
        (QStringList {
            QStringLiteral("duration\t1.500000"),
            QStringLiteral("size\t288000"),
            QStringLiteral("mSampleRate\t48000.000000"),
            QStringLiteral("mBitsPerChannel\t16"),
            QStringLiteral("mChannelsPerFrame\t2"),
        }));

    const auto j = testsupport::runBrumoctl({ QStringLiteral("--json"), QStringLiteral("inspect"), file }, env);
    ASSERT_EQ(j.exitCode, 0);
    const QJsonObject o = QJsonDocument::fromJson(j.out).object();
    EXPECT_DOUBLE_EQ(o.value(QStringLiteral("duration")).toDouble(), 1.5);
    EXPECT_EQ(o.value(QStringLiteral("size")).toInteger(), 288000);
    EXPECT_DOUBLE_EQ(o.value(QStringLiteral("mSampleRate")).toDouble(), 48000.0);
    EXPECT_EQ(o.value(QStringLiteral("mBitsPerChannel")).toInt(), 16);
    EXPECT_EQ(o.value(QStringLiteral("mChannelsPerFrame")).toInt(), 2);
}

TEST(InspectCli, FilesThatAreNotAudio)
{
    QTemporaryDir dir;
    testsupport::writeAll(dir.filePath(QStringLiteral("words.wav")), "not a sound");
    // A missing file, a text file with a sound's extension and a folder must all fail alike, with
    // the path in the message.
    for (const QString& file :
        { dir.filePath(QStringLiteral("missing.wav")), dir.filePath(QStringLiteral("words.wav")), dir.path() }) {
        const auto r = testsupport::runBrumoctl({ QStringLiteral("inspect"), file });
        EXPECT_EQ(r.exitCode, 1) << qPrintable(file);
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_TRUE(QString::fromUtf8(r.err).contains(file)) << r.err.constData();
    }
    EXPECT_EQ(testsupport::runBrumoctl({ QStringLiteral("inspect") }).exitCode, 2);
}

} // namespace
