// Clear History: every pedal's kept loops go, and nothing that is not the history's own.
#include "TestSupport.h"
#include "device/HistoryLog.h"
#include "library/BankHistory.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// An entry folder as the history lays it out: its name, an entry file and an old loop.
void makeEntry(const QString& pedalFolder, const QString& name)
{
    // The name is taken as given, so the tests can also use this to build folders that look like
    // entries inside but aren't named like one.
    ASSERT_TRUE(QDir().mkpath(pedalFolder + QLatin1Char('/') + name));
    for (const QString& file : { HistoryLog::kEntryFile, HistoryLog::kLoopFile }) {
        QFile f(pedalFolder + QLatin1Char('/') + name + QLatin1Char('/') + file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("kept");
    }
}

TEST(HistoryClear, RemovesEveryPedalsEntriesAndPartialsAndTheirEmptyFolders)
{
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("history"));
    const QString a = HistoryLog::pedalFolder(root, QStringLiteral("uuid-AAAA"));
    const QString b = HistoryLog::pedalFolder(root, QStringLiteral("serial-42"));
    makeEntry(a, HistoryLog::newEntryId());
    makeEntry(a, HistoryLog::newEntryId());
    makeEntry(b, HistoryLog::newEntryId());
    // This pedal has one finished entry and one partial. Its folder can only go once both are
    // removed, so a partial left behind would show in the check on pedals() below.
    makeEntry(b, HistoryLog::kPartialPrefix + HistoryLog::newEntryId());
    // Proves that both pedals are seen before the clearing; otherwise the isEmpty check after it
    // could pass on a history that was never found.
    ASSERT_EQ(HistoryLog::pedals(root).size(), 2);

    QString why;
    EXPECT_TRUE(BankHistory::clearAll(root, &why)) << why.toStdString();
    EXPECT_TRUE(HistoryLog::pedals(root).isEmpty());
    EXPECT_TRUE(QDir(root).exists()) << "the root itself stays";
}

TEST(HistoryClear, LeavesWhatIsNotTheHistorysOwnAndNeverFollowsALink)
{
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("history"));
    const QString pedal = HistoryLog::pedalFolder(root, QStringLiteral("uuid-AAAA"));
    makeEntry(pedal, HistoryLog::newEntryId());
    // A folder of the user's elsewhere, linked in under an entry's name, and a file of theirs.
    const QString outside = dir.filePath(QStringLiteral("outside"));
    makeEntry(outside, QStringLiteral("keep"));
    // The link bears a valid entry name, so the name can't give it away; only looking at what kind
    // of file it is can.
    const QString linked = pedal + QLatin1Char('/') + HistoryLog::newEntryId();
    ASSERT_TRUE(QFile::link(outside, linked));
    QFile foreign(pedal + QStringLiteral("/notes.txt"));
    ASSERT_TRUE(foreign.open(QIODevice::WriteOnly));
    foreign.close();
    // Holds the same two files as a real entry, so only its name marks it as foreign.
    makeEntry(pedal, QStringLiteral("not-an-entry"));

    EXPECT_TRUE(BankHistory::clearAll(root));
    // Would be gone if the clearing had gone through the link and emptied its target.
    EXPECT_TRUE(QFile::exists(outside + QStringLiteral("/keep/") + HistoryLog::kLoopFile));
    EXPECT_TRUE(QFile::exists(pedal + QStringLiteral("/notes.txt")));
    EXPECT_TRUE(QDir(pedal + QStringLiteral("/not-an-entry")).exists());
    // QDir::System makes the listing include a link whose target is missing, so the link is
    // counted whatever became of the outside folder. Four things were put in and one was a real
    // entry, which leaves three.
    const QStringList left = QDir(pedal).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    EXPECT_EQ(left.size(), 3) << left.join(u' ').toStdString() << " (the link, the note, the foreign folder)";
}

// A root that doesn't exist counts as success, not as an error. The reason pointer may be left
// out, as here.
TEST(HistoryClear, AnAbsentHistoryIsAlreadyClear)
{
    QTemporaryDir dir;
    EXPECT_TRUE(BankHistory::clearAll(dir.filePath(QStringLiteral("never-made"))));
}

} // namespace
