// brumoctl's firmware commands end to end, against the demo pedal kept in a cache folder of
// the test's own.
#include "TestSupport.h"
#include "firmware/FirmwareImage.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>

namespace {

using testsupport::runBrumoctl;

// The first line on stderr when an update fails or is stopped. It includes the newline, which the
// tests that compare split lines have to add back.
const QString kFailed = QStringLiteral("Firmware update failed. Please try again.\n");

// Gives each test a temporary folder that holds its image files and the demo pedal's state. Every
// run that gets env() sees the same pedal, so one process can check what another has left there.
class FirmwareCli : public ::testing::Test {
protected:
    QStringList env() const { return { QStringLiteral("XDG_CACHE_HOME=") + dir.filePath(QStringLiteral("cache")) }; }
    // The bytes the demo pedal has taken over. The file is absent until an update succeeds, which
    // the tests use to show that nothing arrived.
    QString pedalImage() const
    {
        return dir.filePath(QStringLiteral("cache/VARNOK/Brumo/demo-pedal-hid/firmware.bin"));
    }
    QString write(const QString& name, const QByteArray& bytes) const
    {
        const QString path = dir.filePath(name);
        testsupport::writeAll(path, bytes);
        return path;
    }
    // The bytes run 11, 48, 85 and so on. As 37 is odd, all 256 values occur before the pattern
    // repeats, so neighbouring 32-byte packets differ and a lost or swapped one shows up in a
    // comparison.
    static QByteArray payload(int n)
    {
        QByteArray b;
        for (int i = 0; i < n; ++i)
            b.append(static_cast<char>((i * 37 + 11) & 0xFF));
        return b;
    }
    QString lockFile() const { return dir.filePath(QStringLiteral("cache/VARNOK/Brumo/demo-pedal-hid/update.lock")); }
    // An update held with the pedal off the bus for `restartMs`, its lock taken.
    std::unique_ptr<QProcess> startHeldUpdate(const QString& file, int restartMs)
    {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        for (const QString& kv : env())
            e.insert(kv.section(QLatin1Char('='), 0, 0), kv.section(QLatin1Char('='), 1));
        // Sets how long the update is held. It must outlast whatever the caller does meanwhile, or
        // the lock may already be gone.
        e.insert(QStringLiteral("BRUMOCTL_TEST_PEDAL_RESTART_MS"), QString::number(restartMs));
        p->setProcessEnvironment(e);
        p->start(testsupport::brumoctlPath(),
            { QStringLiteral("--demo"), QStringLiteral("firmware"), QStringLiteral("update"), file });
        EXPECT_TRUE(p->waitForStarted());
        // Returns only after the hook has reported the pause or the process has ended. The stderr
        // text up to then is used up here, so the caller later reads just what follows it.
        QByteArray err;
        while (!err.contains("test hook: paused") && p->state() == QProcess::Running) {
            p->waitForReadyRead(200);
            err += p->readAllStandardError();
        }
        EXPECT_TRUE(err.contains("test hook: paused")) << err.constData();
        return p;
    }
    QTemporaryDir dir;
};

TEST_F(FirmwareCli, DemoUpdateWritesExactlyThePayload)
{
    // 32 * 40 + 9 = 1289 bytes make 40 full packets and one of 9 bytes, hence the 41/41 below. The
    // pedal must end up with exactly 1289 bytes, without padding from the short packet and without
    // the image's header.
    const QByteArray bytes = payload(32 * 40 + 9);
    const auto r = runBrumoctl({ QStringLiteral("--demo"), QStringLiteral("firmware"), QStringLiteral("update"),
                                   write("fw.bin", FirmwareImage::makeImage(bytes)) },
        env());
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_EQ(r.out, QByteArray("Firmware update successful.\n"));
    EXPECT_TRUE(r.err.contains("100% 41/41")) << r.err.constData();
    EXPECT_EQ(testsupport::readAll(pedalImage()), bytes);

    // The pedal keeps it: another process sees the same pedal.
    const auto info
        = runBrumoctl({ QStringLiteral("--demo"), QStringLiteral("firmware"), QStringLiteral("info") }, env());
    EXPECT_EQ(info.exitCode, 0) << info.err.constData();
    EXPECT_EQ(info.out, QByteArray("firmware\t1\nserial\t2026121609\n"));
    // Asking for the info must not alter the stored firmware.
    EXPECT_EQ(testsupport::readAll(pedalImage()), bytes);
}

TEST_F(FirmwareCli, ASecondUpdateOfThePedalIsRefusedAndNamesTheFirst)
{
    // The two payloads differ in length, 163 and 288 bytes, so the stored image tells which update
    // reached the pedal.
    const QByteArray first = payload(32 * 5 + 3);
    const QByteArray second = payload(32 * 9);
    auto holder = startHeldUpdate(write("first.bin", FirmwareImage::makeImage(first)), 2500);
    const auto refused = runBrumoctl({ QStringLiteral("--demo"), QStringLiteral("firmware"), QStringLiteral("update"),
                                         write("second.bin", FirmwareImage::makeImage(second)) },
        env());
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.out.isEmpty());
    // Expects two lines: the general failure, then the cause with the process that holds the
    // pedal.
    const QStringList lines = QString::fromUtf8(refused.err).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << refused.err.constData();
    EXPECT_EQ(lines.first() + QLatin1Char('\n'), kFailed);
    EXPECT_TRUE(lines.last().startsWith(
        QStringLiteral("The pedal at sim/brumo-hid is in use by brumoctl (process %1 on ").arg(holder->processId())))
        << refused.err.constData();
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral("The pedal was not touched."))) << refused.err.constData();

    // The first update must come through unharmed by the refused one, so it is awaited before the
    // image is compared.
    ASSERT_TRUE(holder->waitForFinished(60000));
    EXPECT_EQ(holder->exitCode(), 0) << holder->readAllStandardError().constData();
    EXPECT_EQ(testsupport::readAll(pedalImage()), first);
    EXPECT_FALSE(QFile::exists(lockFile())) << "the lock is let go at the verdict";
}

// One signal and the exit code it must lead to, which is 128 plus the signal's number: SIGINT is 2
// and gives 130.
struct SignalCase {
    const char* name;
    int signal;
    int exitCode;
};

// GoogleTest finds this by argument type, so it has to stay in the namespace of SignalCase.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const SignalCase& c, std::ostream* os)
{
    *os << c.name;
}

// Joins the fixture's helpers with the parameter, so that TEST_P can use both.
class FirmwareCliSignal : public FirmwareCli, public ::testing::WithParamInterface<SignalCase> { };

TEST_P(FirmwareCliSignal, StopsTheUpdateSaysSoAndLetsThePedalGo)
{
    const QByteArray bytes = payload(32 * 4);
    auto p = startHeldUpdate(write("fw.bin", FirmwareImage::makeImage(bytes)), 5000);
    // Checked before the signal is sent; otherwise the missing lock file further down would prove
    // nothing.
    ASSERT_TRUE(QFile::exists(lockFile()));
    ::kill(static_cast<pid_t>(p->processId()), GetParam().signal);
    ASSERT_TRUE(p->waitForFinished(30000));
    const QByteArray err = p->readAllStandardError();
    // The process has to catch the signal and exit by itself. A signal left to its default action
    // would be reported as CrashExit.
    EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p->exitCode(), GetParam().exitCode) << err.constData();
    // Holds only because startHeldUpdate() has already read everything written before the pause.
    EXPECT_TRUE(err.startsWith(kFailed.toUtf8())) << err.constData();
    EXPECT_TRUE(err.contains(QStringLiteral("stopped by signal %1").arg(GetParam().signal).toUtf8()))
        << err.constData();
    EXPECT_FALSE(QFile::exists(lockFile())) << "the lock is let go";
    EXPECT_FALSE(QFile::exists(pedalImage())) << "the pedal verified nothing";

    // The next update is not kept out.
    const auto again = runBrumoctl({ QStringLiteral("--demo"), QStringLiteral("firmware"), QStringLiteral("update"),
                                       write("fw.bin", FirmwareImage::makeImage(bytes)) },
        env());
    EXPECT_EQ(again.exitCode, 0) << again.err.constData();
    EXPECT_EQ(testsupport::readAll(pedalImage()), bytes);
}

// The name becomes the last part of the test's name, so it must be unique and consist of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Signals, FirmwareCliSignal,
    ::testing::Values(SignalCase { "Interrupt", SIGINT, 130 }, SignalCase { "Terminate", SIGTERM, 143 },
        SignalCase { "HangUp", SIGHUP, 129 }),
    [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

// A file the pedal cannot take gets its cause first: what the file is (not an image for this
// pedal, too short, too large, damaged), then the numbers. check and update agree on every file.
TEST_F(FirmwareCli, RefusedImagesSayWhyAndSendNothing)
{
    // Flipping one bit leaves the length and the first bytes as they were, so the file still
    // passes for an image and must be reported as damaged.
    QByteArray wrongSum = FirmwareImage::makeImage(payload(100));
    wrongSum[17] = static_cast<char>(wrongSum[17] ^ 1);
    QByteArray upper = FirmwareImage::makeImage(payload(100));
    // Replaces six bytes with six, so only the case of the letters differs. That alone must make
    // the file count as no image.
    upper.replace(0, 6, "BRUMO+");
    QDir(dir.path()).mkdir(QStringLiteral("folder.bin"));
    struct Case {
        QString file;
        QString headline;
    };
    // The notes run to 152 bytes, so they are refused for their content and not as too short.
    // short.bin has the right first six bytes and nothing else, and big.bin is one byte over the
    // largest payload.
    const Case cases[] = {
        { write("notes.bin", QByteArray("set list: intro, verse, loop 3, outro\n").repeated(4)),
            QStringLiteral("notes.bin is not a firmware image for the Brumo+.") },
        { write("upper.bin", upper), QStringLiteral("upper.bin is not a firmware image for the Brumo+.") },
        { write("short.bin", QByteArray("brumo+")), QStringLiteral("short.bin is too short to be a firmware image.") },
        { write("big.bin", FirmwareImage::makeImage(QByteArray(FirmwareImage::kMaxPayload + 1, '\x01'))),
            QStringLiteral("big.bin is too large to be a firmware image for the Brumo+.") },
        { write("sum.bin", wrongSum), QStringLiteral("sum.bin is a damaged firmware image.") },
        { dir.filePath(QStringLiteral("folder.bin")),
            QStringLiteral("folder.bin is not a firmware image for the Brumo+.") },
        { dir.filePath(QStringLiteral("missing.bin")), QStringLiteral("missing.bin cannot be found.") },
        // A header with nothing after it: there is no packet to send.
        { write("empty.bin", FirmwareImage::makeImage(QByteArray())), QStringLiteral("empty.bin holds no firmware.") },
    };
    for (const Case& c : cases) {
        for (const QString& command : { QStringLiteral("update"), QStringLiteral("check") }) {
            const auto r
                = runBrumoctl({ QStringLiteral("--demo"), QStringLiteral("firmware"), command, c.file }, env());
            // Names the file and the command in a failure, since the same checks run for every
            // pair.
            SCOPED_TRACE(qPrintable(c.file + QLatin1Char(' ') + command));
            EXPECT_EQ(r.exitCode, 1);
            const QStringList lines = QString::fromUtf8(r.err).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            ASSERT_EQ(lines.size(), 2) << r.err.constData();
            EXPECT_EQ(lines.first(), c.headline);
            // Loads the file in the test as well, so the command must give the same detail as
            // FirmwareImage does. The update adds after it that the pedal was not touched.
            EXPECT_TRUE(lines.last().startsWith(FirmwareImage::load(c.file).detail)) << r.err.constData();
            if (command == QStringLiteral("update")) {
                EXPECT_TRUE(lines.last().endsWith(QStringLiteral("The pedal was not touched."))) << r.err.constData();
            }
            EXPECT_TRUE(r.out.isEmpty());
        }
    }
    EXPECT_FALSE(QFile::exists(pedalImage())) << "the pedal received no image";
}

TEST_F(FirmwareCli, CheckSaysCompatible)
{
    // Runs without --demo and without env(): checking a file needs no pedal.
    const auto r = runBrumoctl({ QStringLiteral("firmware"), QStringLiteral("check"),
        write("ok.bin", FirmwareImage::makeImage(QByteArray(300, '\xff'))) });
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, QByteArray("compatible\n"));
    EXPECT_EQ(runBrumoctl({ QStringLiteral("firmware"), QStringLiteral("check") }).exitCode, 2);
}

TEST_F(FirmwareCli, DevicesListsTheDemoPedalsHidInterface)
{
    const auto r = runBrumoctl({ QStringLiteral("--demo"), QStringLiteral("devices") }, env());
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    // The leading newline makes sure that the entry starts a line of its own; it also means that
    // some other line has to come before it.
    EXPECT_TRUE(r.out.contains("\nhid\tsim/brumo-hid\tVARNOK-BRUMO+\n")) << r.out.constData();

    const auto j
        = runBrumoctl({ QStringLiteral("--demo"), QStringLiteral("--json"), QStringLiteral("devices") }, env());
    ASSERT_EQ(j.exitCode, 0);
    const QJsonArray hid = QJsonDocument::fromJson(j.out).object().value(QStringLiteral("hid")).toArray();
    // Fatal unless there is exactly one entry, because the checks below read the first one.
    ASSERT_EQ(hid.size(), 1);
    EXPECT_EQ(hid.at(0).toObject().value(QStringLiteral("path")).toString(), QStringLiteral("sim/brumo-hid"));
    EXPECT_EQ(hid.at(0).toObject().value(QStringLiteral("manufacturer")).toString(), QStringLiteral("VARNOK-BRUMO+"));
}

} // namespace
