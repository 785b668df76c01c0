// brumoctl killed at each point of a change with the history on, the history's own write
// included: after the next run every bank is old or new, the history holds the change whole or
// not at all, and `undo` then brings back exactly the banks as they were (or, when the change
// never landed, has nothing to do and touches nothing).
#include "../device/VolumeFixture.h"
#include "TestSupport.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using testsupport::bankFiles;
using testsupport::runBrumoctl;

// Each case kills one brumoctl run at a named step, lets `list` settle the volume, then reads the
// banks, the history and the result of `undo` through further runs. The runs meet only through the
// volume and a private data folder, so the checks see what reached the disk. The expected outcome
// fixes three answers together: whether the bank files changed, how many entries may be listed,
// and whether `undo` exits with 0 or 2. A second test takes an uninterrupted history through undo,
// redo, export, restore and refusals.
enum class Then { OldBanks, NewBanks };

struct KillPoint {
    const char* name;
    const char* operation; // "import" or "swap"
    // Goes in front of ":kill" in the variable. A swap passes some steps once for each bank, and
    // "#1" or "#2" picks the pass, as in "HistorySynced#2".
    const char* step; // BRUMOCTL_TEST_WRITER_STEP's point
    Then expect;
};

// googletest finds this by argument-dependent lookup, so it has to stay in KillPoint's namespace.
void PrintTo(const KillPoint& k, std::ostream* os)
{
    *os << k.name;
}

class InterruptedHistoryCliTest : public ::testing::TestWithParam<KillPoint> {
protected:
    void SetUp() override
    {
        vol.addBank(QStringLiteral("BANK1"), QStringLiteral("One"), 0.6, 1);
        vol.addBank(QStringLiteral("BANK3"), QStringLiteral("Three"), 1.0, 3);
        ASSERT_TRUE(testsupport::writeAll(
            vol.bank(QStringLiteral("BANK3")) + QStringLiteral("/SYS.SYS"), QByteArray(3, '\x01')));
        source = files.filePath(QStringLiteral("New.wav"));
        ASSERT_TRUE(testsupport::writePedalWav(source, 0.5));
    }
    testsupport::ProcessResult run(const QStringList& args, QStringList env = {}) const
    {
        // Added to whatever variables the caller passes. It keeps the test away from the user's
        // own history and lets one run find the entries another wrote.
        env.append(QStringLiteral("XDG_DATA_HOME=%1").arg(data.path()));
        return runBrumoctl(QStringList { QStringLiteral("--volume"), vol.root() } + args, env);
    }
    QStringList command(const KillPoint& k) const
    {
        if (QLatin1String(k.operation) == QLatin1String("swap"))
            return { QStringLiteral("swap"), QStringLiteral("BANK1"), QStringLiteral("BANK3") };
        return { QStringLiteral("import"), QStringLiteral("BANK3"), source };
    }
    QJsonArray history() const
    {
        const auto listed = run({ QStringLiteral("history"), QStringLiteral("--json") });
        // An EXPECT, since googletest's ASSERT macros cannot be used in a function that returns a
        // value. Output that is no JSON array comes back as an empty one.
        EXPECT_EQ(listed.exitCode, 0) << listed.err.toStdString();
        return QJsonDocument::fromJson(listed.out).array();
    }
    VolumeFixture vol;
    QTemporaryDir files;
    QTemporaryDir data;
    QString source;
};

TEST_P(InterruptedHistoryCliTest, BanksOldOrNewAndTheHistoryWholeOrAbsent)
{
    const KillPoint& k = GetParam();
    const std::string before = bankFiles(vol.root());
    const auto killed
        = run(command(k), { QStringLiteral("BRUMOCTL_TEST_WRITER_STEP=%1:kill").arg(QLatin1String(k.step)) });
    // The kill has to have struck: a step that is never reached would let the command finish with
    // 0, and the checks below would judge an ordinary run.
    ASSERT_NE(killed.exitCode, 0);
    const auto list = run({ QStringLiteral("list") });
    ASSERT_EQ(list.exitCode, 0) << list.err.toStdString();
    // Read after `list`, not straight after the kill: at a step such as RecordInPlace the bank is
    // part old and part new until a later run settles it.
    const std::string now = bankFiles(vol.root());
    if (k.expect == Then::OldBanks)
        EXPECT_EQ(now, before);
    else
        EXPECT_NE(now, before);

    // Every entry listed is whole: one per bank of the operation, or none.
    const QJsonArray entries = history();
    // A swap overwrites two banks and so has two entries. When the old banks stay, fewer are
    // accepted but a full set is too, because entries are completed ahead of the bank files: at
    // HistoryComplete the entry may exist while the change does not.
    const int banks = QLatin1String(k.operation) == QLatin1String("swap") ? 2 : 1;
    if (k.expect == Then::NewBanks)
        EXPECT_EQ(entries.size(), banks);
    else
        EXPECT_TRUE(entries.size() <= banks) << entries.size();

    // One undo takes back the whole operation, both entries of a swap included. An entry whose
    // change never landed does not count as something to undo, so the exit code is 2 even if the
    // history lists it.
    const auto undo = run({ QStringLiteral("undo") });
    if (k.expect == Then::NewBanks)
        EXPECT_EQ(undo.exitCode, 0) << undo.err.toStdString();
    else
        EXPECT_EQ(undo.exitCode, 2) << undo.err.toStdString(); // nothing of it landed
    EXPECT_EQ(bankFiles(vol.root()), before);
    EXPECT_EQ(testsupport::hiddenLeftovers(vol.root()), QStringList {});
    // A partial entry a kill left is never listed, and the next change sweeps it.
    ASSERT_EQ(run(command(k)).exitCode, 0);
    QStringList partials;
    // One folder per pedal, with partial entries as dot folders that QDir leaves out unless
    // QDir::Hidden is given. A missing folder lists nothing, so this path must follow the layout
    // brumoctl uses.
    QDir historyRoot(data.filePath(QStringLiteral("VARNOK/Brumo/history")));
    for (const QString& pedal : historyRoot.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        partials
            += QDir(historyRoot.filePath(pedal)).entryList({ QStringLiteral(".partial-*") }, QDir::Dirs | QDir::Hidden);
    EXPECT_EQ(partials, QStringList {});
}

// An import turns from old to new between NoteSynced and Synced. A swap turns once for both banks:
// killed at LoopInPlace#1, it still ends with the two of them new. Cases carry a name apart from
// the step because "#" is not allowed in a googletest name.
INSTANTIATE_TEST_SUITE_P(Steps, InterruptedHistoryCliTest,
    ::testing::Values(KillPoint { "ImportPrepared", "import", "Prepared", Then::OldBanks },
        KillPoint { "ImportHistorySynced", "import", "HistorySynced", Then::OldBanks },
        KillPoint { "ImportHistoryComplete", "import", "HistoryComplete", Then::OldBanks },
        KillPoint { "ImportNoteSynced", "import", "NoteSynced", Then::OldBanks },
        KillPoint { "ImportSynced", "import", "Synced", Then::NewBanks },
        KillPoint { "ImportRecordInPlace", "import", "RecordInPlace", Then::NewBanks },
        KillPoint { "ImportLoopInPlace", "import", "LoopInPlace", Then::NewBanks },
        KillPoint { "SwapFirstHistorySynced", "swap", "HistorySynced#1", Then::OldBanks },
        KillPoint { "SwapSecondHistorySynced", "swap", "HistorySynced#2", Then::OldBanks },
        KillPoint { "SwapSecondHistoryComplete", "swap", "HistoryComplete#2", Then::OldBanks },
        KillPoint { "SwapSynced", "swap", "Synced", Then::NewBanks },
        KillPoint { "SwapFirstLoopInPlace", "swap", "LoopInPlace#1", Then::NewBanks },
        KillPoint { "SwapSecondRecordInPlace", "swap", "RecordInPlace#2", Then::NewBanks }),
    [](const ::testing::TestParamInfo<KillPoint>& info) { return std::string(info.param.name); });

// The history survives the process: a change made by one run is undone by the next, and the
// undo is redone by a third.
TEST(HistoryCli, UndoAndRedoAcrossRunsAndTheirRefusals)
{
    VolumeFixture vol;
    vol.addBank(QStringLiteral("BANK0"), QStringLiteral("Old"), 0.4, 0);
    vol.addBank(QStringLiteral("BANK1"));
    QTemporaryDir data;
    QTemporaryDir files;
    const QString source = files.filePath(QStringLiteral("Fresh.wav"));
    ASSERT_TRUE(testsupport::writePedalWav(source, 0.3));
    const QStringList env { QStringLiteral("XDG_DATA_HOME=%1").arg(data.path()) };
    auto run = [&](const QStringList& args) {
        return runBrumoctl(QStringList { QStringLiteral("--volume"), vol.root() } + args, env);
    };
    const std::string before = bankFiles(vol.root());
    const QByteArray oldLoop = testsupport::readAll(vol.loopPath(QStringLiteral("BANK0")));
    ASSERT_EQ(run({ QStringLiteral("undo") }).exitCode, 2);
    ASSERT_EQ(run({ QStringLiteral("import"), QStringLiteral("BANK0"), source }).exitCode, 0);
    const std::string after = bankFiles(vol.root());

    const auto listed = run({ QStringLiteral("history") });
    ASSERT_EQ(listed.exitCode, 0);
    // Trimming keeps the final newline out of the last field. Six fields also mean a single entry:
    // a second line would bring five more tabs and make eleven.
    const QList<QByteArray> fields = listed.out.trimmed().split('\t');
    ASSERT_EQ(fields.size(), 6) << listed.out.toStdString();
    EXPECT_EQ(fields.at(2), "import");
    EXPECT_EQ(fields.at(3), "BANK0");
    // Title and length are those of the loop that was replaced: "Old" with its 0.4 seconds, shown
    // as 00:00, not the imported "Fresh".
    EXPECT_EQ(fields.at(4), "Old");
    EXPECT_EQ(fields.at(5), "00:00");
    const QString id = QString::fromLatin1(fields.at(0));

    const auto undone = run({ QStringLiteral("undo") });
    EXPECT_EQ(undone.exitCode, 0) << undone.err.toStdString();
    EXPECT_TRUE(undone.err.contains("Undone: import of BANK0.")) << undone.err.toStdString();
    EXPECT_EQ(bankFiles(vol.root()), before);
    ASSERT_EQ(run({ QStringLiteral("redo") }).exitCode, 0);
    EXPECT_EQ(bankFiles(vol.root()), after);

    // The old loop, saved as a file and put into another bank.
    const QString saved = files.filePath(QStringLiteral("old.wav"));
    ASSERT_EQ(run({ QStringLiteral("history"), QStringLiteral("export"), id, saved }).exitCode, 0);
    EXPECT_EQ(testsupport::readAll(saved), oldLoop);
    ASSERT_EQ(run({ QStringLiteral("history"), QStringLiteral("restore"), id, QStringLiteral("BANK1") }).exitCode, 0);
    EXPECT_EQ(testsupport::readAll(vol.loopPath(QStringLiteral("BANK1"))), oldLoop);

    // Refusals before anything is written: exit 2, nothing changed.
    const std::string now = bankFiles(vol.root());
    for (const QStringList& args : { QStringList { QStringLiteral("history"), QStringLiteral("restore"),
                                         QStringLiteral("20990101T000000000-000001-abcd") },
             QStringList { QStringLiteral("history"), QStringLiteral("export"), id } }) {
        EXPECT_EQ(run(args).exitCode, 2) << args.join(QLatin1Char(' ')).toStdString();
    }
    // Written without brumoctl, so the history knows nothing of it. The newest change is the
    // restore into BANK1, and undoing that now would overwrite this take; `undo` has to notice and
    // refuse.
    ASSERT_TRUE(testsupport::writePedalWav(vol.loopPath(QStringLiteral("BANK1")), 0.9)); // the pedal records
    const std::string recorded = bankFiles(vol.root());
    const auto refused = run({ QStringLiteral("undo") });
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(refused.err.contains("BANK1 was changed on the pedal since")) << refused.err.toStdString();
    EXPECT_EQ(bankFiles(vol.root()), recorded);
    EXPECT_NE(recorded, now);
}

} // namespace
