// A pedal mounted at a path that is not UTF-8 (a label in Latin-1, a stick named by another
// system): the writes that empty a bank (a restore, a clear), move a loop-less bank, or take a
// pedal-format WAV as it is, leave the banks exactly as on a pedal at an ordinary path, and
// nothing of their own.
#include "../device/VolumeFixture.h"
#include "TestSupport.h"

#include <QFile>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kCommandTimeoutMs = 30000;
const QStringList kBanks { QStringLiteral("BANK0"), QStringLiteral("BANK1") };

// The content of the file at the raw path; none when nothing is there.
std::optional<QByteArray> readRaw(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QFile f;
    if (!f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    return f.readAll();
}

// The names in a raw folder that start with a dot: our notes, temporaries and locks.
QList<QByteArray> hiddenRaw(const QByteArray& folder)
{
    QList<QByteArray> names;
    if (DIR* dir = ::opendir(folder.constData())) {
        while (const dirent* e = ::readdir(dir)) {
            const QByteArray name(e->d_name);
            if (name.startsWith('.') && name != "." && name != "..")
                names.append(name);
        }
        ::closedir(dir);
    }
    return names;
}

// Every bank file (record, block map, loop) of the volume at `root`, by "BANKn/NAME".
QMap<QByteArray, std::optional<QByteArray>> bankFiles(const QByteArray& root)
{
    QMap<QByteArray, std::optional<QByteArray>> files;
    for (const QString& code : kBanks) {
        for (const QString& name :
            { code + QStringLiteral(".INF"), QStringLiteral("SYS.SYS"), QStringLiteral("LOOPER.WAV") }) {
            const QByteArray rel = (code + QLatin1Char('/') + name).toUtf8();
            files.insert(rel, readRaw(root + '/' + rel));
        }
    }
    return files;
}

struct Operation {
    const char* name;
    QStringList args; // %ARCHIVE and %SOURCE are replaced
    bool backupFirst; // the archive is made before BANK1 gets a loop, so it restores BANK1 empty
    QStringList loopsAfter; // the banks that hold a loop once it is done
};

void PrintTo(const Operation& o, std::ostream* os)
{
    *os << o.name;
}

class NonUtf8VolumeCliTest : public ::testing::TestWithParam<Operation> {
protected:
    void SetUp() override
    {
        source = files.filePath(QStringLiteral("Take.wav"));
        archive = files.filePath(QStringLiteral("pedal.tar"));
        ASSERT_TRUE(testsupport::writePedalWav(source, 0.25, 330));
        ASSERT_TRUE(testsupport::writePedalWav(vol.loopPath(QStringLiteral("BANK0")), 0.3, 440));
    }

    // The command run on a copy of the prepared volume at `rawRoot`, given to brumoctl as the
    // bytes a terminal would give it.
    testsupport::ProcessResult runOn(const QByteArray& rawRoot, const QStringList& args) const
    {
        // QProcess hands arguments over as UTF-8: the raw bytes go through printf.
        QStringList call { QStringLiteral("-c"),
            QStringLiteral("b=\"$1\"; v=\"$(printf \"$2\")\"; shift 2; exec \"$b\" --volume \"$v\" \"$@\""),
            QStringLiteral("sh"), testsupport::brumoctlPath() };
        call << printfEscaped(rawRoot);
        for (QString a : args)
            call << a.replace(QStringLiteral("%ARCHIVE"), archive).replace(QStringLiteral("%SOURCE"), source);
        return testsupport::runProcess(QStringLiteral("sh"), call, {}, kCommandTimeoutMs);
    }

    // `bytes` as a printf format that prints them: every byte as an octal escape.
    static QString printfEscaped(const QByteArray& bytes)
    {
        QString out;
        for (const char c : bytes)
            out += QStringLiteral("\\%1").arg(static_cast<unsigned char>(c), 3, 8, QLatin1Char('0'));
        return out;
    }

    bool copyVolumeTo(const QByteArray& rawRoot) const
    {
        return testsupport::runProcess(QStringLiteral("sh"),
                   { QStringLiteral("-c"),
                       QStringLiteral("v=\"$(printf \"$1\")\"; mkdir \"$v\" && cp -R \"$2\"/. \"$v\""),
                       QStringLiteral("sh"), printfEscaped(rawRoot), vol.root() })
                   .exitCode
            == 0;
    }

    VolumeFixture vol;
    QTemporaryDir files;
    QString source;
    QString archive;
    const QString bank0 = vol.addBank(QStringLiteral("BANK0"), QStringLiteral("Intro"), -1, 0);
    const QString bank1 = vol.addBank(QStringLiteral("BANK1"), QStringLiteral("Empty"), -1, 1);
};

// The same command on a pedal at an ordinary path and at one that is not UTF-8 leaves the same
// bank files, and nothing hidden behind.
TEST_P(NonUtf8VolumeCliTest, EndsAsOnAnOrdinaryPath)
{
    const Operation& op = GetParam();
    if (op.backupFirst) {
        const auto made
            = testsupport::runBrumoctl({ QStringLiteral("--volume"), vol.root(), QStringLiteral("backup"), archive });
        ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
        ASSERT_TRUE(testsupport::writePedalWav(vol.loopPath(QStringLiteral("BANK1")), 0.2, 660));
    }
    const QByteArray base = QFile::encodeName(files.path());
    const QByteArray ordinary = base + "/pedal";
    const QByteArray notUtf8 = base + "/pedal\xff\xfe";
    ASSERT_TRUE(copyVolumeTo(ordinary));
    ASSERT_TRUE(copyVolumeTo(notUtf8));

    for (const QByteArray& root : { ordinary, notUtf8 }) {
        SCOPED_TRACE(root.toStdString());
        const auto r = runOn(root, op.args);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        for (const QString& code : kBanks) {
            const QByteArray folder = root + '/' + code.toUtf8();
            EXPECT_EQ(readRaw(folder + "/LOOPER.WAV").has_value(), op.loopsAfter.contains(code)) << code.toStdString();
            EXPECT_EQ(hiddenRaw(folder), QList<QByteArray> {}) << code.toStdString();
        }
        EXPECT_EQ(hiddenRaw(root), QList<QByteArray> {});
    }
    EXPECT_EQ(bankFiles(notUtf8), bankFiles(ordinary));
    if (QString(op.name).contains(QStringLiteral("Import"))) {
        // A WAV in the pedal's format goes in as it is.
        EXPECT_EQ(readRaw(notUtf8 + "/" + op.args.at(1).toUtf8() + "/LOOPER.WAV"), testsupport::readAll(source));
    }
}

INSTANTIATE_TEST_SUITE_P(Writes, NonUtf8VolumeCliTest,
    ::testing::Values(Operation { "RestoreEmptiesABank", { QStringLiteral("restore"), QStringLiteral("%ARCHIVE") },
                          true, { QStringLiteral("BANK0") } },
        Operation { "SwapWithAnEmptyBank", { QStringLiteral("swap"), QStringLiteral("BANK0"), QStringLiteral("BANK1") },
            false, { QStringLiteral("BANK1") } },
        Operation { "ClearABank", { QStringLiteral("clear"), QStringLiteral("BANK0") }, false, {} },
        Operation { "PedalFormatImport",
            { QStringLiteral("import"), QStringLiteral("BANK1"), QStringLiteral("%SOURCE") }, false,
            { QStringLiteral("BANK0"), QStringLiteral("BANK1") } }),
    [](const ::testing::TestParamInfo<Operation>& info) { return std::string(info.param.name); });

} // namespace
