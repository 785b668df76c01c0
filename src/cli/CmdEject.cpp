// brumoctl eject: makes the pedal safe to unplug.
#include "Cli.h"
#include "device/BankWorkInProgress.h"
#include "device/PedalVolumeProbe.h"
#include "wiring/Backends.h"

#include <QEventLoop>
#include <memory>
#include <optional>

namespace {

constexpr int kDetectTimeoutMs = 10000;

int runEject(cli::Context& ctx)
{
    if (!ctx.args.isEmpty())
        return cli::usage(QStringLiteral("eject takes no arguments"));
    // A folder named by hand has no disk behind it that we could unmount.
    if (ctx.volume)
        return cli::usage(QStringLiteral("eject works on the detected pedal, not on --volume"));

    // An unmounted pedal is not mounted only to be ejected: no mount filter.
    const std::unique_ptr<DiskWatcher> watcher = Backends::diskWatcher(ctx.demo, {});
    PedalVolumeProbe probe(*watcher, cli::supportedModels());
    if (!probe.run(kDetectTimeoutMs)) {
        cli::err(QStringLiteral("udisks2 did not answer on the system bus."));
        return cli::Failed;
    }
    if (!watcher->errorString().isEmpty())
        cli::err(watcher->errorString());
    const auto pedal = probe.firstSupported();
    if (!pedal) {
        cli::err(QStringLiteral("Please connect your Brumo+."));
        return cli::Failed;
    }
    // An import or a backup in another process would lose its bank half written.
    if (!pedal->mountPoint.isEmpty()) {
        const QString busy = bankWorkInProgress(pedal->mountPoint);
        if (!busy.isEmpty()) {
            cli::err(QStringLiteral("The pedal is busy: %1. Eject it once that work has ended.").arg(busy));
            return cli::Failed;
        }
    }

    std::optional<QString> answer;
    QEventLoop loop;
    watcher->eject(pedal->disk, [&](const QString& error) {
        answer = error;
        loop.quit();
    });
    if (!answer)
        loop.exec();
    if (!answer->isEmpty()) {
        cli::err(*answer);
        return cli::Failed;
    }
    cli::err(QStringLiteral("You can unplug the pedal now."));
    return cli::Ok;
}

const cli::Registrar ejectRegistrar({ QStringLiteral("eject"), QStringLiteral("eject"),
    QStringLiteral("makes the pedal safe to unplug (unmounts its volume, powers it off)"), runEject });

} // namespace
