/*
 * Runs the shell script that installs the udev rule against a temporary rules folder and a fake
 * udevadm, then checks the text of the rule itself. The fixture writes the fake, which appends its
 * arguments to a log, and hands both paths to the script through environment variables. Tests
 * compare the installed file with the source rule and read the log back. The log grows during a
 * test, so later counts include earlier calls.
 */
#include "TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using testsupport::readAll;
using testsupport::runProcess;
using testsupport::writeAll;

namespace {

const QString kRule = testsupport::sourceDir() + QStringLiteral("/resources/udev/70-brumo-pedal.rules");
const QString kScript = testsupport::sourceDir() + QStringLiteral("/scripts/install-udev-rule.sh");

// A rules folder and a udevadm that only writes down how it was called, so the install step runs
// for real without touching /etc or the udev daemon.
class InstallStep : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QDir().mkpath(rulesDir()));
        setUdevadm(0);
    }

    QString rulesDir() const { return m_dir.filePath(QStringLiteral("rules.d")); }
    QString installed() const { return rulesDir() + QStringLiteral("/70-brumo-pedal.rules"); }
    QString udevadm() const { return m_dir.filePath(QStringLiteral("udevadm")); }

    // `reloadStatus` is what `udevadm control --reload` exits with (1: no daemon running).
    void setUdevadm(int reloadStatus)
    {
        // The arguments are joined with spaces, so one call becomes one line of the log. Only a
        // call whose first argument is control exits with reloadStatus; trigger falls through to
        // exit 0.
        const QByteArray script = "#!/bin/sh\necho \"$*\" >> '" + m_dir.filePath(QStringLiteral("calls")).toUtf8()
            + "'\n[ \"$1\" = control ] && exit " + QByteArray::number(reloadStatus) + "\nexit 0\n";
        ASSERT_TRUE(writeAll(udevadm(), script));
        QFile::setPermissions(udevadm(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QStringList calls() const
    {
        const QString text = QString::fromUtf8(readAll(m_dir.filePath(QStringLiteral("calls"))));
        return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    testsupport::ProcessResult install(const QString& udevadmPath) const
    {
        return runProcess(kScript, {},
            { QStringLiteral("BRUMO_UDEV_RULES_DIR=") + rulesDir(), QStringLiteral("BRUMO_UDEVADM=") + udevadmPath });
    }

    QTemporaryDir m_dir;
};

TEST_F(InstallStep, InstallsTheRuleOnceAndReloadsUdevOnlyWhenItChanged)
{
    auto r = install(udevadm());
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(readAll(installed()), readAll(kRule));
    // Qt keeps separate bits for owner, current user, group and others, and 0x7777 covers all
    // four. The expected value is mode 0644, with the user bits matching the owner bits because
    // the test's own user creates the file.
    EXPECT_EQ(QFileInfo(installed()).permissions() & 0x7777,
        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser | QFile::ReadGroup
            | QFile::ReadOther);
    EXPECT_EQ(calls(),
        QStringList({ QStringLiteral("control --reload"),
            QStringLiteral("trigger --subsystem-match=hidraw --action=change") }));

    r = install(udevadm());
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(calls().size(), 2) << "udev reloaded although the rule had not changed";

    // An older rule is replaced.
    ASSERT_TRUE(writeAll(installed(), "SUBSYSTEM==\"hidraw\", MODE=\"0666\"\n"));
    r = install(udevadm());
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(readAll(installed()), readAll(kRule));
    // Two calls from the first install, none from the second and two from this one.
    EXPECT_EQ(calls().size(), 4);
}

TEST_F(InstallStep, WithoutUdevItSaysSoAndSucceeds)
{
    // Nothing creates this path, so the script finds no udevadm to run.
    const auto r = install(m_dir.filePath(QStringLiteral("no-udevadm")));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.err.contains("udev not found")) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(installed()));
}

TEST_F(InstallStep, WithoutARunningUdevDaemonTheRuleIsStillInstalled)
{
    // Overwrites the fake from SetUp, so control now exits with 1.
    setUdevadm(1);
    const auto r = install(udevadm());
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(readAll(installed()), readAll(kRule));
    EXPECT_EQ(calls(), QStringList { QStringLiteral("control --reload") }) << "no trigger without a daemon";
}

TEST(UdevRule, GrantsTheLocalUserThePedalsHidrawNodeByManufacturer)
{
    const QString text = QString::fromUtf8(readAll(kRule));
    QStringList rules;
    // Blank lines and comments are dropped, so they may change freely, but a second rule or an
    // edit to this one fails the comparison.
    for (const QString& line : text.split(QLatin1Char('\n')))
        if (!line.trimmed().isEmpty() && !line.trimmed().startsWith(QLatin1Char('#')))
            rules.append(line.trimmed());
    EXPECT_EQ(rules,
        QStringList { QStringLiteral(R"(SUBSYSTEM=="hidraw", ATTRS{manufacturer}=="VARNOK-BRUMO+", TAG+="uaccess")") });

    // udev checks rule syntax itself from systemd 253 on; older ones have no `verify`.
    const QString udevadm = QStandardPaths::findExecutable(QStringLiteral("udevadm"));
    // Asking for the help of verify probes for the subcommand; without it the test ends here,
    // resting on the comparison above.
    if (udevadm.isEmpty() || runProcess(udevadm, { QStringLiteral("verify"), QStringLiteral("--help") }).exitCode != 0)
        return;
    const auto r = runProcess(udevadm, { QStringLiteral("verify"), kRule });
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
}

} // namespace
