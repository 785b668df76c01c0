#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// brumoctl's commands. Each command lives in its own file and registers itself, so adding
// one touches nothing else. Only data goes to stdout; messages go to stderr.
namespace cli {

enum Exit { Ok = 0, Failed = 1, Usage = 2 };

struct Context {
    std::optional<QString> volume; // --volume DIR
    bool demo = false; // --demo
    bool json = false; // --json
    QStringList args; // the command's own arguments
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
// finds now. Prints "Please connect your Brumo+." and returns none when there is none.
// Binds the pedal's history for the run (HistoryRecorder), so every change the command makes
// is kept and can be undone.
std::optional<QString> resolveVolume(Context& ctx);

// Where the history lives (the user's data folder; XDG_DATA_HOME moves it), and the id of the
// pedal at `root` as resolveVolume() bound it.
QString historyRoot();
QString pedalId(const Context& ctx, const QString& root);

// The pedal models the connection accepts (the stored list, or the first run's default).
QStringList supportedModels();

} // namespace cli
