#include "Cli.h"
#include "CommandModules.h"
#include "device/AppSettings.h"
#include "platform/LocalPath.h"
#include "wiring/Backends.h"

#include <QSettings>

namespace cli {

namespace {
    VolumeDetector& detector()
    {
        static VolumeDetector detect;
        return detect;
    }
} // namespace

DetectorRegistrar::DetectorRegistrar(VolumeDetector detect)
{
    detector() = std::move(detect);
}

QStringList supportedModels()
{
    // The window's first run stores the list; a tool used before the window ever ran goes by
    // the list that first run would store.
    QSettings settings;
    return AppSettings(settings).supportedModels().value_or(AppSettings::defaultSupportedModels());
}

std::optional<QString> resolveVolume(Context& ctx)
{
    if (ctx.volume) {
        if (LocalPath::kind(*ctx.volume) != LocalPath::Kind::Folder) {
            err(QStringLiteral("%1 is not a folder").arg(*ctx.volume));
            return std::nullopt;
        }
        return LocalPath::absolute(*ctx.volume);
    }
    if (ctx.demo) {
        QString error;
        const std::optional<QString> root = Backends::demoVolumeRoot(&error);
        if (!root)
            err(error);
        return root;
    }
    if (!detector() && !loadSystemModule())
        return std::nullopt;
    if (!detector()) {
        err(QStringLiteral("brumoctl: this installation cannot detect the pedal; name its volume with --volume DIR."));
        return std::nullopt;
    }
    return detector()(ctx);
}

} // namespace cli
