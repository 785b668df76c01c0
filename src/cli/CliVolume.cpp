#include "Cli.h"
#include "device/AppSettings.h"
#include "device/PedalVolumeProbe.h"
#include "device/VolumeDetector.h"
#include "library/BankHistory.h"
#include "platform/LocalPath.h"
#include "platform/sim/SimPedalVolume.h"
#include "wiring/Backends.h"

#include <QFileInfo>
#include <QSettings>

namespace cli {

namespace {
    // Listing UDisks2's objects takes milliseconds; mounting may wait for the user to authenticate.
    constexpr int kDetectTimeoutMs = 10000;
    constexpr int kMountTimeoutMs = 60000;
} // namespace

QStringList supportedModels()
{
    // The window's first run stores the list; a tool used before the window ever ran goes by
    // the list that first run would store.
    QSettings settings;
    return AppSettings(settings).supportedModels().value_or(AppSettings::defaultSupportedModels());
}

namespace {
    // Every bank change of this run goes into the pedal's history (the doors look the binding up
    // by the volume); the binding lasts as long as the process.
    QString bindHistory(const QString& root, const QString& uuid)
    {
        QSettings settings;
        const BankHistory history(historyRoot(), BankHistory::pedalIdFor(QString(), uuid, root), root);
        HistoryRecorder::bind(root, history.binding(BankHistory::enabled(settings), BankHistory::maxBytes(settings)));
        return root;
    }
} // namespace

QString historyRoot()
{
    return BankHistory::defaultRoot();
}

QString pedalId(const Context& ctx, const QString& root)
{
    if (const auto bound = HistoryRecorder::bindingFor(root))
        return bound->pedalId;
    return BankHistory::pedalIdFor(QString(), ctx.demo && !ctx.volume ? SimPedalVolume::kUuid : QString(), root);
}

std::optional<QString> resolveVolume(Context& ctx)
{
    if (ctx.volume) {
        if (LocalPath::kind(*ctx.volume) != LocalPath::Kind::Folder) {
            err(QStringLiteral("%1 is not a folder").arg(*ctx.volume));
            return std::nullopt;
        }
        return bindHistory(LocalPath::absolute(*ctx.volume), QString());
    }
    if (ctx.demo) {
        QString error;
        const std::optional<QString> root = Backends::demoVolumeRoot(&error);
        if (!root)
            err(error);
        else
            bindHistory(*root, SimPedalVolume::kUuid);
        return root;
    }

    const std::unique_ptr<DiskWatcher> watcher = Backends::diskWatcher(false, VolumeDetector::isPedalVolume);
    PedalVolumeProbe probe(*watcher, supportedModels());
    if (!probe.run(kDetectTimeoutMs))
        err(QStringLiteral("udisks2 did not answer on the system bus."));
    else if (!watcher->errorString().isEmpty())
        err(watcher->errorString());
    const auto pedal = probe.firstSupported();
    if (!pedal) {
        err(QStringLiteral("Please connect your Brumo+."));
        return std::nullopt;
    }
    QString mountPoint = pedal->mountPoint;
    if (mountPoint.isEmpty())
        mountPoint = probe.waitForMountPoint(pedal->disk, kMountTimeoutMs);
    if (mountPoint.isEmpty()) {
        err(QStringLiteral("The volume of your Brumo+ (%1) is not mounted and could not be mounted.")
                .arg(pedal->label.isEmpty() ? pedal->disk : pedal->label));
        return std::nullopt;
    }
    return bindHistory(mountPoint, pedal->uuid);
}

} // namespace cli
