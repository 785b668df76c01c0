// The pedal's volume found on the system, for the commands run without --volume or --demo: in
// the system module, with the D-Bus it needs (see Cli.h).
#include "Cli.h"
#include "device/PedalVolumeProbe.h"
#include "device/VolumeDetector.h"
#include "wiring/Backends.h"

namespace {

// Listing UDisks2's objects takes milliseconds; mounting may wait for the user to authenticate.
constexpr int kDetectTimeoutMs = 10000;
constexpr int kMountTimeoutMs = 60000;

std::optional<QString> detectVolume(cli::Context& ctx)
{
    const std::unique_ptr<DiskWatcher> watcher = Backends::diskWatcher(false, VolumeDetector::isPedalVolume);
    PedalVolumeProbe probe(*watcher, cli::supportedModels());
    if (!probe.run(kDetectTimeoutMs))
        cli::err(QStringLiteral("udisks2 did not answer on the system bus."));
    else if (!watcher->errorString().isEmpty())
        cli::err(watcher->errorString());
    const auto pedal = probe.firstSupported();
    if (!pedal) {
        cli::err(QStringLiteral("Please connect your Brumo+."));
        return std::nullopt;
    }
    QString mountPoint = pedal->mountPoint;
    if (mountPoint.isEmpty())
        mountPoint = probe.waitForMountPoint(pedal->disk, kMountTimeoutMs);
    if (mountPoint.isEmpty()) {
        cli::err(QStringLiteral("The volume of your Brumo+ (%1) is not mounted and could not be mounted.")
                     .arg(pedal->label.isEmpty() ? pedal->disk : pedal->label));
        return std::nullopt;
    }
    ctx.volumeUuid = pedal->uuid;
    return mountPoint;
}

const cli::VolumeFinderRegistrar registrar(cli::VolumeSource::System, detectVolume);

} // namespace
