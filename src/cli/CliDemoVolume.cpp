// The simulated pedal's volume folder (--demo), made on first use: in the volume module, with
// the libsndfile that writes its loops (see Cli.h).
#include "Cli.h"
#include "wiring/Backends.h"

namespace {

std::optional<QString> demoVolume(cli::Context&)
{
    QString error;
    const std::optional<QString> root = Backends::demoVolumeRoot(&error);
    if (!root)
        cli::err(error);
    return root;
}

const cli::VolumeFinderRegistrar registrar(cli::VolumeSource::Demo, demoVolume);

} // namespace
