#include "TestHooks.h"

#include "Cli.h"
#include "firmware/FirmwareExchange.h"
#include "platform/sim/SimHidPedal.h"

#include <QThread>
#include <csignal>

namespace cli {

#ifdef BRUMO_TEST_HOOKS

BankWriter::StepHook testWriterHook()
{
    const QString request = qEnvironmentVariable("BRUMOCTL_TEST_WRITER_STEP");
    if (request.isEmpty())
        return {};
    const std::optional<BankWriter::Step> at = BankWriter::stepNamed(request.section(QLatin1Char(':'), 0, 0));
    const QString action = request.section(QLatin1Char(':'), 1);
    if (!at)
        return {};
    return [at = *at, action](BankWriter::Step s) {
        if (s != at)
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

void testFirmwareHook(FirmwareExchange& exchange)
{
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("BRUMOCTL_TEST_PEDAL_RESTART_MS", &ok);
    auto* pedal = qobject_cast<SimHidPedal*>(&exchange.link());
    if (!ok || !pedal)
        return;
    pedal->setRestartDelayMs(ms);
    QObject::connect(
        &exchange, &FirmwareExchange::deviceLost, &exchange, [] { err(QStringLiteral("test hook: paused")); },
        Qt::SingleShotConnection);
}

#else

// A shipped brumoctl cannot be made to kill itself halfway through a write.
BankWriter::StepHook testWriterHook()
{
    return {};
}

void testFirmwareHook(FirmwareExchange&) { }

#endif

} // namespace cli
