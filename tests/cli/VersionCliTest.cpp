#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

// The version is answered on the short path (no application object) and the long one alike.
TEST(VersionCli, PrintsTheVersionAloneOnStdout)
{
    for (const QStringList& args : { QStringList { QStringLiteral("--version") },
             QStringList { QStringLiteral("--json"), QStringLiteral("--version") } }) {
        const auto r = testsupport::runBrumoctl(args);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, QByteArray(BRUMO_VERSION "\n"));
        EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
    }
}

// Every summary of the command list starts in one column, apart from the longest synopsis.
TEST(VersionCli, HelpKeepsTheCommandColumnsApart)
{
    const auto r = testsupport::runBrumoctl({ QStringLiteral("--help") });
    ASSERT_EQ(r.exitCode, 0);
    const QString text = QString::fromUtf8(r.out);
    const QStringList commands
        = text.mid(text.indexOf(QStringLiteral("Commands:\n")) + 10).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_GT(commands.size(), 10);
    // The summary is the text after the last run of two or more spaces.
    qsizetype column = -1;
    for (const QString& line : commands) {
        const qsizetype gap = line.lastIndexOf(QStringLiteral("  "));
        ASSERT_GT(gap, 2) << line.toStdString();
        if (column < 0)
            column = gap;
        EXPECT_EQ(gap, column) << line.toStdString();
    }
}

} // namespace
