#include "CommandModules.h"

#include "Cli.h"
#include "platform/SharedModule.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <array>

namespace cli {

namespace {

    struct Module;
    void say(const Module& module, const QString& error);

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
                { QStringLiteral("backup"), QStringLiteral("restore"), QStringLiteral("swap"), QStringLiteral("copy"),
                    QStringLiteral("clear"), QStringLiteral("history"), QStringLiteral("history restore"),
                    QStringLiteral("history export"), QStringLiteral("undo"), QStringLiteral("redo") } },
            { "online", { QStringLiteral("update-check") } },
        } };
        return table;
    }

    void say(const Module& module, const QString& error)
    {
        err(QStringLiteral("brumoctl: the %1 commands could not be loaded: %2").arg(QLatin1String(module.name), error));
    }

    // Beside the program in the build tree, in the package's private library folder when
    // installed (BRUMOCTL_MODULE_INSTALL_DIR, relative to the program's folder).
    bool load(const Module& module)
    {
        const QString file = QStringLiteral("libbrumoctl-%1.so").arg(QLatin1String(module.name));
        const QString programDir = QCoreApplication::applicationDirPath();
        QString error = QStringLiteral("%1 is missing; reinstall Brumo").arg(file);
        for (const QString& dir : { programDir + QStringLiteral("/lib/brumo"),
                 programDir + QStringLiteral("/" BRUMOCTL_MODULE_INSTALL_DIR) }) {
            const QString path = dir + QLatin1Char('/') + file;
            if (QFileInfo(path).isFile())
                return SharedModule::load(path, &error) || (say(module, error), false);
        }
        say(module, error);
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

namespace {

    double (*gDecoderTimer)(const QString&) = nullptr;

} // namespace

LoopTimerRegistrar::LoopTimerRegistrar(double (*timer)(const QString&))
{
    gDecoderTimer = timer;
}

double loopSecondsByDecoder(const QString& loopPath)
{
    if (!gDecoderTimer)
        loadModuleOf(QStringLiteral("inspect"));
    return gDecoderTimer ? gDecoderTimer(loopPath) : 0.0;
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
