#include "CommandModules.h"

#include "Cli.h"
#include "platform/SharedModule.h"

#include <array>

namespace cli {

namespace {

    struct Module {
        const char* name; // libbrumoctl-<name>.so, a target of CMakeLists.txt
        QStringList commands;
    };

    // Grouped by the libraries the commands need, so that a command loads only its own: the
    // banks' own commands (libsndfile, for a loop's length), the system's services (D-Bus,
    // hidapi, udev), the audio work (libsndfile, libsoxr, mpg123,
    // libebur128, SoundTouch, Rubber Band), the bank library (libarchive, libcrypto) and the
    // online check (Qt Network, libplist, libpng).
    const std::array<Module, 5>& modules()
    {
        static const std::array<Module, 5> table { {
            { "volume", { QStringLiteral("list"), QStringLiteral("rename") } },
            { "system",
                { QStringLiteral("devices"), QStringLiteral("eject"), QStringLiteral("firmware check"),
                    QStringLiteral("firmware info"), QStringLiteral("firmware update") } },
            { "audio",
                { QStringLiteral("inspect"), QStringLiteral("convert"), QStringLiteral("levels"),
                    QStringLiteral("import"), QStringLiteral("export") } },
            { "library",
                { QStringLiteral("backup"), QStringLiteral("restore"), QStringLiteral("swap"),
                    QStringLiteral("copy") } },
            { "online", { QStringLiteral("update-check") } },
        } };
        return table;
    }

    bool load(const Module& module)
    {
        QString error;
        if (SharedModule::load(QStringLiteral("libbrumoctl-%1.so").arg(QLatin1String(module.name)), &error))
            return true;
        err(QStringLiteral("brumoctl: the %1 commands could not be loaded: %2").arg(QLatin1String(module.name), error));
        return false;
    }

} // namespace

QStringList moduleCommandNames()
{
    QStringList names;
    for (const Module& module : modules())
        names += module.commands;
    return names;
}

bool loadModuleOf(const QString& command)
{
    for (const Module& module : modules())
        if (module.commands.contains(command))
            return load(module);
    return false;
}

bool loadVolumeModule()
{
    return loadModuleOf(QStringLiteral("list"));
}

bool loadSystemModule()
{
    return loadModuleOf(QStringLiteral("devices"));
}

bool loadAllModules()
{
    bool all = true;
    for (const Module& module : modules())
        all = load(module) && all;
    return all;
}

} // namespace cli
