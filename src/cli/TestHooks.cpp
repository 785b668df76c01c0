#include "TestHooks.h"

#include "Cli.h"
#include "firmware/FirmwareExchange.h"
#include "platform/sim/SimHidPedal.h"

#include <QThread>
#include <atomic>
#include <csignal>
#include <memory>

namespace cli {

#ifdef BRUMO_TEST_HOOKS

BankWriter::StepHook testWriterHook()
{
    const QString request = qEnvironmentVariable("BRUMOCTL_TEST_WRITER_STEP");
    if (request.isEmpty())
        return {};
    // "<step>#<n>": the n-th time the step comes (a swap passes each rename twice).
    const QString point = request.section(QLatin1Char(':'), 0, 0);
    const std::optional<BankWriter::Step> at = BankWriter::stepNamed(point.section(QLatin1Char('#'), 0, 0));
    const int nth = point.contains(QLatin1Char('#')) ? point.section(QLatin1Char('#'), 1).toInt() : 1;
    const QString action = request.section(QLatin1Char(':'), 1);
    if (!at)
        return {};
    auto seen = std::make_shared<std::atomic<int>>(0);
    return [at = *at, nth, seen, action](BankWriter::Step s) {
        if (s != at || ++*seen != nth)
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
