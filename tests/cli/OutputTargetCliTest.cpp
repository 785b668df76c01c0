// What convert and export --force do to whatever stands at the path they are told to write.
#include "../device/VolumeFixture.h"
#include "TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using testsupport::readAll;
using testsupport::runBrumoctl;

// Refused means exit code 1 and "not a regular file" on stderr. WrittenThroughLink means exit code
// 0 with the output in real.wav, the file the link names. In both cases the entry at the path must
// keep its kind.
enum class Expect { Refused, WrittenThroughLink };

struct Target {
    const char* name;
    // Makes the entry at `path` (in a scratch folder); false when this machine cannot.
    std::function<bool(const QString& path, const QString& scratch)> make;
    Expect expect;
};

// Googletest finds this by argument lookup when it prints a parameter, also inside the tuple;
// without it the struct would appear as raw bytes.
void PrintTo(const Target& t, std::ostream* os)
{
    *os << t.name;
}

// Uses symlink_status, which does not follow links: a link to a fifo is "link", and so is one
// whose destination is missing. That is how the test notices a link replaced by a regular file. A
// missing entry or an error gives "other" rather than an exception.
std::string kindOf(const QString& path)
{
    std::error_code ec;
    switch (std::filesystem::symlink_status(QFile::encodeName(path).toStdString(), ec).type()) {
    case std::filesystem::file_type::regular:
        return "file";
    case std::filesystem::file_type::directory:
        return "folder";
    case std::filesystem::file_type::symlink:
        return "link";
    case std::filesystem::file_type::fifo:
        return "fifo";
    case std::filesystem::file_type::socket:
        return "socket";
    case std::filesystem::file_type::character:
        return "device";
    default:
        return "other";
    }
}

const Target kTargets[] = {
    { "Fifo", [](const QString& p, const QString&) { return ::mkfifo(QFile::encodeName(p).constData(), 0644) == 0; },
        Expect::Refused },
    { "Folder", [](const QString& p, const QString&) { return QDir().mkdir(p); }, Expect::Refused },
    { "Socket",
        [](const QString& p, const QString&) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr {};
            addr.sun_family = AF_UNIX;
            const QByteArray native = QFile::encodeName(p);
            // The path needs room for its terminating zero, hence >= and not >: with a 108-byte
            // sun_path, 107 bytes fit and 108 do not. A temporary folder with a long path
            // therefore skips the case.
            if (fd < 0 || native.size() >= static_cast<qsizetype>(sizeof addr.sun_path))
                return false;
            std::memcpy(addr.sun_path, native.constData(), static_cast<size_t>(native.size()));
            // bind creates the entry in the file system, and it stays there after the descriptor
            // is closed.
            const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
            ::close(fd);
            return ok;
        },
        Expect::Refused },
    // The null device's own numbers: what `convert x.wav /dev/null` used to destroy as root.
    { "DeviceNode",
        [](const QString& p, const QString&) {
            // Making a device node takes privileges, so for an ordinary user this returns false
            // and the case is skipped.
            return ::mknod(QFile::encodeName(p).constData(), S_IFCHR | 0666, makedev(1, 3)) == 0;
        },
        Expect::Refused },
    { "LinkToFifo",
        [](const QString& p, const QString& scratch) {
            // The path itself is a link here, so the refusal has to come from what the link leads
            // to.
            const QString fifo = scratch + QStringLiteral("/pipe");
            return ::mkfifo(QFile::encodeName(fifo).constData(), 0644) == 0 && QFile::link(fifo, p);
        },
        Expect::Refused },
    { "LinkToFile",
        [](const QString& p, const QString& scratch) {
            // The relative destination is resolved from the link's own folder, which is the
            // scratch folder, so it reaches the file just written. The "old" content shows whether
            // it was really replaced.
            return testsupport::writeAll(scratch + QStringLiteral("/real.wav"), "old")
                && QFile::link(QStringLiteral("real.wav"), p);
        },
        Expect::WrittenThroughLink },
    { "LinkToMissingFile",
        [](const QString& p, const QString& scratch) {
            Q_UNUSED(scratch);
            // Nothing exists at real.wav yet, so the write has to create it there and leave the
            // link standing.
            return QFile::link(QStringLiteral("real.wav"), p);
        },
        Expect::WrittenThroughLink },
};

class OutputTargetCliTest : public ::testing::TestWithParam<std::tuple<Target, bool>> {
protected:
    // Prepares an input for both commands: a loop in BANK1 for export and a WAV file for convert.
    // Both are in the pedal's format.
    void SetUp() override
    {
        volume.addBank(QStringLiteral("BANK1"));
        ASSERT_TRUE(testsupport::writePedalWav(volume.loopPath(QStringLiteral("BANK1")), 0.2));
        source = files.filePath(QStringLiteral("in.wav"));
        ASSERT_TRUE(testsupport::writePedalWav(source, 0.2));
    }
    VolumeFixture volume;
    QTemporaryDir files;
    QString source;
};

TEST_P(OutputTargetCliTest, OnlyARegularFileIsReplaced)
{
    const auto& [target, isExport] = GetParam();
    const QString out = files.filePath(QStringLiteral("out.wav"));
    if (!target.make(out, files.path()))
        GTEST_SKIP() << "this machine cannot make a " << target.name;
    // Read after make and before the command, so it records the entry that brumoctl finds.
    const std::string kindBefore = kindOf(out);

    const auto r = isExport ? runBrumoctl({ QStringLiteral("--volume"), volume.root(), QStringLiteral("export"),
                       QStringLiteral("BANK1"), out, QStringLiteral("--force") })
                            : runBrumoctl({ QStringLiteral("convert"), source, out });
    EXPECT_EQ(kindOf(out), kindBefore);
    if (target.expect == Expect::Refused) {
        EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("not a regular file")) << r.err.toStdString();
    } else {
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        // Export must deliver the loop byte for byte. For convert, the first four bytes are enough
        // to tell a new WAV from the "old" text or from a missing file.
        const QByteArray written = readAll(files.filePath(QStringLiteral("real.wav")));
        if (isExport)
            EXPECT_EQ(written, readAll(volume.loopPath(QStringLiteral("BANK1"))));
        else
            EXPECT_EQ(written.left(4), "RIFF");
    }
    // Nothing hidden is left beside the target.
    for (const QString& n : QDir(files.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        EXPECT_FALSE(n.startsWith(QLatin1Char('.'))) << n.toStdString();
}

// Seven targets times two commands give 14 tests, with names such as Fifo_Convert and Fifo_Export.
// Target names must stay unique and free of spaces and punctuation, because googletest builds the
// test names from them.
INSTANTIATE_TEST_SUITE_P(Targets, OutputTargetCliTest,
    ::testing::Combine(::testing::ValuesIn(kTargets), ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<Target, bool>>& info) {
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_Export" : "_Convert");
    });

} // namespace
