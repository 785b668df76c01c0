#include "Cli.h"
#include "CommandModules.h"
#include "QuietLibraries.h"
#include "ShapeOptions.h"
#include "formats/PedalIdentity.h"
#include "platform/LocalPath.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTextStream>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <unistd.h>
#include <vector>

namespace cli {

namespace {
    std::vector<Command>& registry()
    {
        static std::vector<Command> commands;
        return commands;
    }
} // namespace

Registrar::Registrar(Command c)
{
    registry().push_back(std::move(c));
}

void err(const QString& text)
{
    const QByteArray line = text.toUtf8() + '\n';
    [[maybe_unused]] const ssize_t n = ::write(messageFd(), line.constData(), static_cast<size_t>(line.size()));
}

void out(const QString& text)
{
    std::fprintf(stdout, "%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

int usage(const QString& text)
{
    err(QStringLiteral("brumoctl: %1").arg(text));
    err(QStringLiteral("Try 'brumoctl --help'."));
    return Usage;
}

} // namespace cli

namespace {

// The longest command name that starts `args` ("firmware check" before a one-word "firmware"),
// among the program's commands and those of the modules; none when no name fits.
std::optional<QString> commandName(const QStringList& args)
{
    QStringList names = cli::moduleCommandNames();
    for (const auto& c : cli::registry())
        names.append(c.name);
    std::optional<QString> found;
    qsizetype words = 0;
    for (const QString& candidate : names) {
        const QStringList name = candidate.split(QLatin1Char(' '));
        if (name.size() <= args.size() && args.mid(0, name.size()) == name && name.size() > words) {
            found = candidate;
            words = name.size();
        }
    }
    return found;
}

// The command registered under `name`, copied: a module loaded while it runs adds commands to
// the table, and the table may move.
std::optional<cli::Command> registered(const QString& name)
{
    for (const auto& c : cli::registry())
        if (c.name == name)
            return c;
    return std::nullopt;
}

QString helpText()
{
    auto commands = cli::registry();
    std::sort(commands.begin(), commands.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    QString text = QStringLiteral("Usage: brumoctl [--volume DIR | --demo] [--json] COMMAND [ARGS]\n"
                                  "       brumoctl --version\n"
                                  "       brumoctl --help\n\n"
                                  "Options:\n"
                                  "  --volume DIR  DIR is the pedal's mounted volume; no detection is done\n"
                                  "  --demo        use the built-in simulated pedal\n"
                                  "  --json        machine-readable output for list, inspect, devices and levels\n\n");
    // import's own options are many: a section of their own, before the list of commands.
    text += cli::shapeOptionsHelp() + QStringLiteral("\nCommands:\n");
    // The summaries start in one column after the longest synopsis, two spaces apart from it.
    qsizetype width = 0;
    for (const auto& c : commands)
        width = std::max(width, c.synopsis.size());
    for (const auto& c : commands)
        text += QStringLiteral("  %1  %2\n").arg(c.synopsis.leftJustified(width), c.summary);
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    // The version needs no application object: scripts that ask for it get it at once.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::puts(BRUMO_VERSION);
        return cli::Ok;
    }
    QCoreApplication app(argc, argv);
    // A terminal user wants the answer and the messages, not the trace; QT_LOGGING_RULES (for
    // example brumo.*=true) brings the trace back on stderr.
    if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
        QLoggingCategory::setFilterRules(QStringLiteral("brumo.*.debug=false\nbrumo.*.info=false"));
    QCoreApplication::setOrganizationName(PedalIdentity::kSettingsOrganization);
    QCoreApplication::setApplicationName(PedalIdentity::kSettingsApplication);
    QCoreApplication::setApplicationVersion(QStringLiteral(BRUMO_VERSION));

    // File names are bytes: decoded losslessly, so a name that is not UTF-8 still finds its file.
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(LocalPath::decode(QByteArray(argv[i])));
    cli::Context ctx;
    while (!args.isEmpty() && args.first().startsWith(QLatin1String("--"))) {
        const QString opt = args.takeFirst();
        if (opt == QLatin1String("--version")) {
            cli::out(QStringLiteral(BRUMO_VERSION));
            return cli::Ok;
        }
        if (opt == QLatin1String("--help")) {
            // The whole table: every module's commands too. A module that cannot be loaded is
            // named and its commands are left out; the run then fails.
            const bool all = cli::loadAllModules();
            std::fputs(helpText().toUtf8().constData(), stdout);
            return all ? cli::Ok : cli::Failed;
        }
        if (opt == QLatin1String("--json")) {
            ctx.json = true;
        } else if (opt == QLatin1String("--demo")) {
            ctx.demo = true;
        } else if (opt == QLatin1String("--volume")) {
            if (args.isEmpty())
                return cli::usage(QStringLiteral("--volume needs a folder"));
            ctx.volume = args.takeFirst();
        } else if (opt.startsWith(QLatin1String("--volume="))) {
            ctx.volume = opt.mid(9);
        } else {
            return cli::usage(QStringLiteral("unknown option %1").arg(opt));
        }
    }
    if (ctx.demo && ctx.volume)
        return cli::usage(QStringLiteral("--volume and --demo exclude each other"));
    if (args.isEmpty())
        return cli::usage(QStringLiteral("no command given"));

    const std::optional<QString> name = commandName(args);
    if (!name)
        return cli::usage(QStringLiteral("unknown command %1").arg(args.first()));
    std::optional<cli::Command> found = registered(*name);
    if (!found) {
        if (!cli::loadModuleOf(*name))
            return cli::Failed;
        found = registered(*name);
        if (!found) {
            cli::err(QStringLiteral("brumoctl: %1 is missing from its module; reinstall Brumo").arg(*name));
            return cli::Failed;
        }
    }
    if (!found->run) {
        cli::err(QStringLiteral("brumoctl: %1 is not available in this version yet").arg(found->name));
        return cli::Failed;
    }
    ctx.args = args.mid(found->name.count(QLatin1Char(' ')) + 1);
    // The commands that answer in JSON take --json after their name too, as people type it
    // ("brumoctl levels --json"); "./--json" still names a file of that name.
    static const QStringList kJsonCommands { QStringLiteral("list"), QStringLiteral("inspect"),
        QStringLiteral("devices"), QStringLiteral("levels"), QStringLiteral("history") };
    if (kJsonCommands.contains(found->name) && ctx.args.removeAll(QStringLiteral("--json")) > 0)
        ctx.json = true;
    const cli::QuietLibraries quiet;
    const int rc = found->run(ctx);
    // A command returns as soon as its answer is known; what its work handed to the event loop
    // to release (a finished or refused download and the network objects behind it) is
    // released here, while the loop still runs, not leaked at exit.
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    return rc;
}
