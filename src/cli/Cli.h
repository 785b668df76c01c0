#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// brumoctl's commands. Each command lives in its own file and registers itself, in a module
// grouped by the libraries it needs (CMakeLists.txt places each file); CommandModules.cpp names
// the module that holds each command, so that the program loads only that one. Only
// data goes to stdout; messages go to stderr.
//
// A module's commands reach the program only through the functions of this header and
// messageFd (QuietLibraries.h): cli/Exports.list exports exactly those from the program.
namespace cli {

enum Exit { Ok = 0, Failed = 1, Usage = 2 };

struct Context {
    std::optional<QString> volume; // --volume DIR
    bool demo = false; // --demo
    bool json = false; // --json
    QStringList args; // the command's own arguments
    QString volumeUuid; // the found volume's UUID (detection, the demo pedal); empty with --volume
};

struct Command {
    QString name; // "list", "firmware check"
    QString synopsis; // "list", "rename BANK NAME"
    QString summary;
    std::function<int(Context&)> run; // empty: not available in this build
};

struct Registrar {
    explicit Registrar(Command c);
};

// Messages on stderr, data on stdout (UTF-8).
void err(const QString& text);
void out(const QString& text);
// Prints the usage error and returns Usage.
int usage(const QString& text);

// The pedal's volume root for commands that need it: --volume, --demo, or what detection
// finds now (whose volume UUID it puts in ctx.volumeUuid). Prints "Please connect your Brumo+."
// and returns none when there is none. In the program.
std::optional<QString> findVolume(Context& ctx);

// What a command calls: findVolume(), then binds the pedal's history for the run
// (HistoryRecorder), so every change the command makes is kept and can be undone. In each module
// (cli/CliHistory.cpp), not the program: the history's binding lives in the floors, of which
// every module has its own copy, so the module that changes the banks must be the one that binds.
#define BRUMOCTL_MODULE_LOCAL __attribute__((visibility("hidden")))
BRUMOCTL_MODULE_LOCAL std::optional<QString> resolveVolume(Context& ctx);

// Where the history lives (the user's data folder; XDG_DATA_HOME moves it), and the id of the
// pedal at `root` as resolveVolume() bound it. In each module, as resolveVolume().
BRUMOCTL_MODULE_LOCAL QString historyRoot();
BRUMOCTL_MODULE_LOCAL QString pedalId(const Context& ctx, const QString& root);

// A loop not in the pedal's format is timed by the decoder, which lives in the audio module: the
// module of the bank commands (list, rename) times such a loop with loopSecondsByDecoder, which
// loads the audio module on first use; the audio module hands its decoder's timing over with a
// LoopTimerRegistrar. In the program. 0 seconds when the audio module cannot be loaded.
double loopSecondsByDecoder(const QString& loopPath);
struct LoopTimerRegistrar {
    explicit LoopTimerRegistrar(double (*timer)(const QString& loopPath));
};

// The pedal models the connection accepts (the stored list, or the first run's default).
QStringList supportedModels();

// Finding the pedal's volume other than by --volume: the simulated pedal's folder (--demo,
// made on first use) and the system's detection (UDisks2 over D-Bus, mounting
// the volume if need be). Each lives in the module that links what it needs and is handed to
// resolveVolume when that module loads, so that a command run with --volume loads neither.
enum class VolumeSource { Demo, System };
using VolumeFinder = std::function<std::optional<QString>(Context&)>;
struct VolumeFinderRegistrar {
    VolumeFinderRegistrar(VolumeSource source, VolumeFinder find);
};

} // namespace cli
