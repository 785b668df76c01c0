// What may be opened on the pedal's volume: only regular files with one link, never through a
// link, never waiting on a FIFO.
#include "platform/VolumeFile.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testsupport::writeAll;

// One row of the table: make puts something at the path `at`, and both inspect() and read() must
// then report the same state for it. A make that returns false stops the case before anything is
// checked.
struct Entry {
    const char* name;
    std::function<bool(const QString& dir, const QString& at)> make;
    VolumeFile::State state;
    const char* says; // part of the refusal
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const Entry& e, std::ostream* os)
{
    *os << e.name;
}

class VolumeFileTest : public ::testing::TestWithParam<Entry> {
protected:
    QTemporaryDir dir;
};

TEST_P(VolumeFileTest, OnlyPlainFilesAreOpened)
{
    const Entry& e = GetParam();
    const QString at = dir.filePath(QStringLiteral("BANK0/LOOPER.WAV"));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("BANK0"))));
    // The target for the link rows. It lies outside BANK0, so `at` itself stays free for make.
    ASSERT_TRUE(writeAll(dir.filePath(QStringLiteral("other")), "other file"));
    ASSERT_TRUE(e.make(dir.path(), at));

    QString why;
    EXPECT_EQ(VolumeFile::inspect(at, &why), e.state);
    EXPECT_TRUE(why.contains(QLatin1String(e.says))) << why.toStdString();
    // Cleared so that the check after read() can't pass on the text inspect() left behind.
    why.clear();
    VolumeFile::State state = VolumeFile::State::Missing;
    // The limit of 100 is above the size of every file made here, so size is never the reason for
    // a refusal.
    const std::optional<QByteArray> bytes = VolumeFile::read(at, 100, &why, &state);
    EXPECT_EQ(state, e.state);
    EXPECT_EQ(bytes.has_value(), e.state == VolumeFile::State::Plain);
    EXPECT_TRUE(why.contains(QLatin1String(e.says))) << why.toStdString();
}

// A dangling link must count as refused, not missing: the link itself is judged, not its target.
// The FIFO has no writer, so an ordinary blocking open for reading would hang the test.
const Entry kEntries[] = {
    { "Regular", [](const QString&, const QString& at) { return writeAll(at, "loop"); }, VolumeFile::State::Plain, "" },
    { "Missing", [](const QString&, const QString&) { return true; }, VolumeFile::State::Missing, "" },
    { "SymbolicLink",
        [](const QString& dir, const QString& at) { return QFile::link(dir + QStringLiteral("/other"), at); },
        VolumeFile::State::Refused, "is a symbolic link" },
    { "DanglingLink",
        [](const QString& dir, const QString& at) { return QFile::link(dir + QStringLiteral("/nothing"), at); },
        VolumeFile::State::Refused, "is a symbolic link" },
    { "HardLink",
        [](const QString& dir, const QString& at) {
            // QFile::link makes symbolic links on Unix, hence the system call. The second name
            // raises the link count of `other` to 2, the number in the expected message.
            return ::link(
                       QFile::encodeName(dir + QStringLiteral("/other")).constData(), QFile::encodeName(at).constData())
                == 0;
        },
        VolumeFile::State::Refused, "has 2 hard links" },
    { "Fifo", [](const QString&, const QString& at) { return ::mkfifo(QFile::encodeName(at).constData(), 0644) == 0; },
        VolumeFile::State::Refused, "is a FIFO" },
    { "Folder", [](const QString&, const QString& at) { return QDir().mkpath(at); }, VolumeFile::State::Refused,
        "is a folder" },
};

// The names become part of the test names, so each must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Entries, VolumeFileTest, ::testing::ValuesIn(kEntries),
    [](const ::testing::TestParamInfo<Entry>& info) { return std::string(info.param.name); });

TEST(VolumeFileLimits, AFileLargerThanTheLimitIsNotRead)
{
    QTemporaryDir dir;
    const QString at = dir.filePath(QStringLiteral("SYS.SYS"));
    ASSERT_TRUE(writeAll(at, QByteArray(101, 'x')));
    QString why;
    EXPECT_FALSE(VolumeFile::read(at, 100, &why).has_value());
    EXPECT_TRUE(why.contains(QLatin1String("more than the 100"))) << why.toStdString();
    // The limit is inclusive: 101 bytes are refused at 100 but read whole at 101.
    EXPECT_EQ(VolumeFile::read(at, 101), QByteArray(101, 'x'));
}

// The folder holding the file is not followed either: a bank folder swapped for a link.
TEST(VolumeFileLimits, AFileInALinkedFolderIsRefused)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("real"))));
    ASSERT_TRUE(writeAll(dir.filePath(QStringLiteral("real/BANK0.INF")), "record"));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("real")), dir.filePath(QStringLiteral("BANK0"))));
    QString why;
    // BANK0.INF is itself a regular file with one link, so only the linked folder in its path can
    // cause the refusal.
    EXPECT_FALSE(VolumeFile::read(dir.filePath(QStringLiteral("BANK0/BANK0.INF")), 100, &why).has_value());
    EXPECT_FALSE(why.isEmpty());
}

} // namespace
