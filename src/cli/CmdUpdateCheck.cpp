// brumoctl update-check: the update server check the window runs when the pedal is mounted.
#include "Cli.h"
#include "device/ConnectionState.h"
#include "device/PedalVolumeProbe.h"
#include "online/FirstRun.h"
#include "online/ManifestCheck.h"
#include "platform/NotificationCenter.h"
#include "wiring/Backends.h"

#include <QEventLoop>
#include <QSettings>

namespace {

constexpr int kDetectTimeoutMs = 10000;

// The model of the pedal the check is for: the demo pedal's, or the first supported one that
// detection sees now (no volume needs to be mounted for this).
std::optional<QString> pedalModel(const cli::Context& ctx)
{
    if (ctx.demo)
        return Backends::demoPedalModel();
    if (ctx.volume) {
        cli::err(QStringLiteral("update-check needs the pedal's model: use --demo or connect the pedal"));
        return std::nullopt;
    }
    const std::unique_ptr<DiskWatcher> watcher = Backends::diskWatcher(false, {});
    PedalVolumeProbe probe(*watcher, cli::supportedModels());
    if (!probe.run(kDetectTimeoutMs))
        cli::err(QStringLiteral("udisks2 did not answer on the system bus."));
    else if (!watcher->errorString().isEmpty())
        cli::err(watcher->errorString());
    const auto pedal = probe.firstSupported();
    if (!pedal) {
        cli::err(QStringLiteral("Please connect your Brumo+."));
        return std::nullopt;
    }
    return pedal->model;
}

int runUpdateCheck(cli::Context& ctx)
{
    std::optional<QUrl> server;
    QStringList args = ctx.args;
    while (!args.isEmpty()) {
        const QString arg = args.takeFirst();
        QString value;
        if (arg == QLatin1String("--server")) {
            if (args.isEmpty())
                return cli::usage(QStringLiteral("--server needs a URL"));
            value = args.takeFirst();
        } else if (arg.startsWith(QLatin1String("--server="))) {
            value = arg.mid(9);
        } else {
            return cli::usage(QStringLiteral("update-check takes only --server URL, not %1").arg(arg));
        }
        const QUrl url(value, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        if (!url.isValid() || url.host().isEmpty()
            || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
            return cli::usage(QStringLiteral("--server needs an http(s) URL, not %1").arg(value));
        server = url;
    }

    // The same store and resource directory as the window, set up as its first run would be
    // when this is the first program of this version to run.
    QSettings settings;
    const FirstRun::Paths paths = FirstRun::systemPaths(settings);
    FirstRun(settings, paths).isAppFirstRun();

    const auto model = pedalModel(ctx);
    if (!model)
        return cli::Failed;

    ConnectionState state;
    state.setDADeviceModel(*model);
    state.setDidDconnectVolume(true);
    NotificationCenter center;
    ManifestCheck check({ &state, &center, &settings, paths.resourceDir, nullptr });
    if (server)
        check.setServerBaseUrl(*server);

    QEventLoop loop;
    int rc = cli::Failed;
    bool ended = false;
    QObject::connect(
        &check, &ManifestCheck::checkEnded, &loop, [&](ManifestCheck::Outcome outcome, const QString& detail) {
            switch (outcome) {
            case ManifestCheck::Outcome::UpdateAvailable:
                cli::out(QStringLiteral("update available"));
                rc = cli::Ok;
                break;
            case ManifestCheck::Outcome::LogoCurrent:
                // The window keeps the logo it holds on any answer; a check of the server must
                // not call an answer it could not read current.
                if (!check.manifestWasPropertyList()) {
                    cli::err(QStringLiteral("The update check failed: the server's answer is not a property list"));
                    rc = cli::Failed;
                    break;
                }
                cli::out(QStringLiteral("logo current"));
                rc = cli::Ok;
                break;
            case ManifestCheck::Outcome::LogoDownloaded:
                cli::out(QStringLiteral("logo downloaded"));
                rc = cli::Ok;
                break;
            case ManifestCheck::Outcome::Failed:
                cli::err(QStringLiteral("The update check failed: %1").arg(detail));
                rc = cli::Failed;
                break;
            }
            ended = true;
            loop.quit();
        });
    check.downloadPlist();
    if (!ended)
        loop.exec();
    return rc;
}

const cli::Registrar registrar({ QStringLiteral("update-check"), QStringLiteral("update-check [--server URL]"),
    QStringLiteral("asks the update server about the connected model"), runUpdateCheck });

} // namespace
