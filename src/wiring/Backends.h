#pragma once

#include "platform/DiskWatcher.h"
#include "platform/HidLink.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

// The one choice between the system's backends and the simulated pedal, for brumo and brumoctl
// alike: `demo` (--demo) takes the simulated pedal's disk, volume and HID interface, anything
// else the system's. The playback output is not chosen here: brumoctl plays nothing and must
// not link the sound libraries.
namespace Backends {

// The disk watch. The system's (UDisks2 on the system bus) mounts an unmounted volume only
// when `mount` accepts its description: the window and the commands that read or write the
// pedal pass VolumeDetector::isPedalVolume, commands that only look pass none, so looking
// changes nothing. The simulated disk is a folder and needs no mounting.
std::unique_ptr<DiskWatcher> diskWatcher(bool demo, MountFilter mount);

// The pedal's HID interface, not started: the simulated pedal answering like a full-speed one,
// or the system's HID service.
std::unique_ptr<HidLink> hidLink(bool demo);

// The pedal's HID interfaces attached now, each carrying why it cannot be opened, without
// keeping a link open.
QList<HidDevice> attachedHidInterfaces(bool demo);

// The simulated pedal's volume folder, made on first use; none, with why in `error`, when it
// cannot be made.
std::optional<QString> demoVolumeRoot(QString* error);

// The model the simulated pedal reports.
QString demoPedalModel();

// The About box's lines for the backend libraries this build talks to.
QStringList libraryLines();

} // namespace Backends
