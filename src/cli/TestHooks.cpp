#include "TestHooks.h"

#include "Cli.h"

#include <QThread>
#include <csignal>

namespace cli {

BankWriter::StepHook testWriterHook()
{
    const QString request = qEnvironmentVariable("BRUMOCTL_TEST_WRITER_STEP");
    if (request.isEmpty())
        return {};
    static const QStringList steps { QStringLiteral("Prepared"), QStringLiteral("RecordStaged"),
        QStringLiteral("BlockMapStaged"), QStringLiteral("Synced"), QStringLiteral("RecordInPlace"),
        QStringLiteral("BlockMapInPlace"), QStringLiteral("LoopInPlace") };
    const int at = static_cast<int>(steps.indexOf(request.section(QLatin1Char(':'), 0, 0)));
    const QString action = request.section(QLatin1Char(':'), 1);
    if (at < 0)
        return {};
    return [at, action](BankWriter::Step s) {
        if (static_cast<int>(s) != at)
            return;
        if (action == QLatin1String("kill")) {
            std::raise(SIGKILL);
        } else if (action.startsWith(QLatin1String("pause="))) {
            // Tells the test that the point is reached, then holds the bank.
            err(QStringLiteral("test hook: paused"));
            QThread::msleep(action.mid(6).toULong());
        }
    };
}

} // namespace cli
