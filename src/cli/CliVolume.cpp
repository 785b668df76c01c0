/*
 * Chooses how the pedal's volume is found: a folder named in the context wins over the demo, and
 * the demo over the system search. The last two go through finders that register themselves, with
 * their module loaded only when the slot is still empty.
 */
#include "Cli.h"
#include "CommandModules.h"
#include "device/AppSettings.h"
#include "platform/LocalPath.h"

#include <QSettings>

namespace cli {

namespace {
    VolumeFinder& finder(VolumeSource source)
    {
        // Static locals are set up on the first call, so a registrar constructed during static
        // initialisation in another source file already has a slot to fill.
        static VolumeFinder demo;
        static VolumeFinder system;
        return source == VolumeSource::Demo ? demo : system;
    }

    std::optional<QString> findWith(VolumeSource source, Context& ctx)
    {
        if (!finder(source) && !(source == VolumeSource::Demo ? loadVolumeModule() : loadSystemModule()))
            return std::nullopt;
        // Tested again, since a successful load does not prove that a finder registered.
        if (!finder(source)) {
            err(QStringLiteral(
                "brumoctl: this installation cannot find the pedal's volume; name it with --volume DIR."));
            return std::nullopt;
        }
        return finder(source)(ctx);
    }
} // namespace

VolumeFinderRegistrar::VolumeFinderRegistrar(VolumeSource source, VolumeFinder find)
{
    finder(source) = std::move(find);
}

QStringList supportedModels()
{
    // The window's first run stores the list; a tool used before the window ever ran goes by
    // the list that first run would store.
    QSettings settings;
    return AppSettings(settings).supportedModels().value_or(AppSettings::defaultSupportedModels());
}

std::optional<QString> findVolume(Context& ctx)
{
    if (ctx.volume) {
        if (LocalPath::kind(*ctx.volume) != LocalPath::Kind::Folder) {
            err(QStringLiteral("%1 is not a folder").arg(*ctx.volume));
            return std::nullopt;
        }
        return LocalPath::absolute(*ctx.volume);
    }
    return findWith(ctx.demo ? VolumeSource::Demo : VolumeSource::System, ctx);
}

} // namespace cli
