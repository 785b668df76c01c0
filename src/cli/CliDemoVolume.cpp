// The simulated pedal's volume folder (--demo), made on first use: in the volume module, with
// the libsndfile that writes its loops (see Cli.h).
#include "Cli.h"
#include "platform/sim/SimPedalVolume.h"
#include "wiring/Backends.h"

namespace {

std::optional<QString> demoVolume(cli::Context& ctx)
{
    QString error;
    const std::optional<QString> root = Backends::demoVolumeRoot(&error);
    if (!root)
        cli::err(error);
    else
        ctx.volumeUuid = SimPedalVolume::kUuid;
    return root;
}

const cli::VolumeFinderRegistrar registrar(cli::VolumeSource::Demo, demoVolume);

} // namespace
