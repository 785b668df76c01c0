/*
 * Turns the `demo` flag into concrete backends: each factory picks a simulated or a system class
 * and returns it behind the shared interface. The two demo-only functions and the library lines
 * take no flag.
 */
#include "Backends.h"

#include "formats/PedalIdentity.h"
#include "platform/linux/HidapiLink.h"
#include "platform/linux/SystemHidLink.h"
#include "platform/linux/UDisks2Watcher.h"
#include "platform/sim/SimDiskWatcher.h"
#include "platform/sim/SimHidPedal.h"
#include "platform/sim/SimPedalVolume.h"

namespace Backends {

std::unique_ptr<DiskWatcher> diskWatcher(bool demo, MountFilter mount)
{
    if (demo)
        return std::make_unique<SimDiskWatcher>();
    auto udisks = std::make_unique<UDisks2Watcher>();
    // A null filter is not passed on, so the watcher keeps its own default.
    if (mount)
        udisks->setMountFilter(std::move(mount));
    return udisks;
}

std::unique_ptr<HidLink> hidLink(bool demo)
{
    if (demo)
        return SimHidPedal::forDemo();
    return makeSystemHidLink();
}

QList<HidDevice> attachedHidInterfaces(bool demo)
{
    if (demo) {
        // This pedal lives just long enough to list its interfaces; the list is returned by value
        // and outlives it.
        SimHidPedal pedal;
        pedal.start(PedalIdentity::kHidManufacturer);
        return pedal.devices();
    }
    return HidapiLink::attached(PedalIdentity::kHidManufacturer);
}

std::optional<QString> demoVolumeRoot(QString* error)
{
    const SimPedalVolume volume;
    if (!volume.ensureCreated(error))
        return std::nullopt;
    return volume.root();
}

QString demoPedalModel()
{
    return SimPedalVolume::kModel;
}

QStringList libraryLines()
{
    return { HidapiLink::libraryVersion(), HidapiLink::udevVersion() };
}

} // namespace Backends
