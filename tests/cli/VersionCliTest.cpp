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

} // namespace
