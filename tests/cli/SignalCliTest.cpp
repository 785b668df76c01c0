// Ctrl-C, SIGTERM and SIGHUP while brumoctl converts or imports.
#include "../device/VolumeFixture.h"
#include "TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>
#include <sndfile.h>

namespace {

struct Case {
    const char* name;
    int signal;
    int exitCode;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

// The files of a snapshot (a folder's time changes when a temporary comes and goes).
QMap<QString, QByteArray> filesOf(QMap<QString, QByteArray> snapshot)
{
    snapshot.removeIf([](const auto& entry) { return entry.value().startsWith("dir"); });
    return snapshot;
}

QStringList hiddenIn(const QString& folder)
{
    return QDir(folder).entryList({ QStringLiteral(".*") }, QDir::Files | QDir::Hidden | QDir::System);
}

class SignalCliTest : public ::testing::TestWithParam<Case> {
protected:
    VolumeFixture vol;
    QTemporaryDir files;
};

// The import is held at a known point (its bank locked, the loop's temporary made) when the
// signal comes; it stops there and leaves the bank as it was.
TEST_P(SignalCliTest, ImportStopsAndLeavesTheBankAsItWas)
{
    vol.addBank(QStringLiteral("BANK3"), QStringLiteral("Old"), 1.0, 0);
    const QString source = files.filePath(QStringLiteral("In.wav"));
    ASSERT_TRUE(testsupport::writeSound(
        source, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, testsupport::sine(440, 0.5, 48000, 2.0, 2)));
    const auto before = filesOf(vol.snapshot());

    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("BRUMOCTL_TEST_WRITER_STEP"), QStringLiteral("Prepared:pause=1000"));
    p.setProcessEnvironment(env);
    p.start(testsupport::brumoctlPath(),
        { QStringLiteral("--volume"), vol.root(), QStringLiteral("import"), QStringLiteral("BANK3"), source });
    ASSERT_TRUE(p.waitForStarted());
    QByteArray err;
    while (!err.contains("test hook: paused") && p.state() == QProcess::Running) {
        p.waitForReadyRead(200);
        err += p.readAllStandardError();
    }
    ASSERT_TRUE(err.contains("test hook: paused")) << err.toStdString();
    ::kill(static_cast<pid_t>(p.processId()), GetParam().signal);
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), GetParam().exitCode) << (err + p.readAllStandardError()).toStdString();
    EXPECT_EQ(hiddenIn(vol.bank(QStringLiteral("BANK3"))), QStringList {});
    EXPECT_EQ(filesOf(vol.snapshot()), before);
}

// A conversion is stopped while it writes; neither OUT nor its temporary is left.
TEST_P(SignalCliTest, ConvertStopsAndRemovesItsTemporary)
{
    const QString source = files.filePath(QStringLiteral("long.wav"));
    // Ten minutes at 48 kHz: long enough to still be converting when the signal comes.
    ASSERT_TRUE(testsupport::writeSound(source, SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 48000, 1,
        std::vector<double>(static_cast<size_t>(48000) * 600, 0.25)));
    const QString outDir = files.filePath(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(outDir));
    QProcess p;
    p.start(testsupport::brumoctlPath(), { QStringLiteral("convert"), source, outDir + QStringLiteral("/x.wav") });
    ASSERT_TRUE(p.waitForStarted());
    QElapsedTimer waited;
    waited.start();
    while (hiddenIn(outDir).isEmpty() && p.state() == QProcess::Running && waited.elapsed() < 20000)
        QThread::msleep(2);
    ASSERT_EQ(p.state(), QProcess::Running) << "the conversion ended before the signal";
    ::kill(static_cast<pid_t>(p.processId()), GetParam().signal);
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), GetParam().exitCode) << p.readAllStandardError().toStdString();
    EXPECT_EQ(QDir(outDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList {});
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalCliTest,
    ::testing::Values(
        Case { "Interrupt", SIGINT, 130 }, Case { "Terminate", SIGTERM, 143 }, Case { "HangUp", SIGHUP, 129 }),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
