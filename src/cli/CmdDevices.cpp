// brumoctl devices: the pedal volumes and HID interfaces that detection sees now.
#include "Cli.h"
#include "device/PedalVolumeProbe.h"
#include "wiring/Backends.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <memory>

namespace {

constexpr int kDetectTimeoutMs = 10000;

// One field of a tab-separated line: a label may hold any character but must not split it.
QString field(QString text)
{
    for (QChar& c : text)
        if (c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            c = QLatin1Char(' ');
    return text;
}

// Gathers volumes and interfaces before printing, so a failed volume search gives no listing even
// if a HID interface is attached. Volumes are listed whether supported or not, and finding nothing
// at all still returns Ok.
int runDevices(cli::Context& ctx)
{
    if (!ctx.args.isEmpty())
        return cli::usage(QStringLiteral("devices takes no arguments"));

    // Looking changes nothing: no mount filter, so no volume is mounted for this.
    const std::unique_ptr<DiskWatcher> watcher = Backends::diskWatcher(ctx.demo, {});
    PedalVolumeProbe probe(*watcher, cli::supportedModels());
    // No answer in ten seconds and an answer with an error are told apart, but both end the
    // command: an empty listing would look like no pedal attached.
    if (!probe.run(kDetectTimeoutMs)) {
        cli::err(QStringLiteral("udisks2 did not answer on the system bus."));
        return cli::Failed;
    }
    if (!watcher->errorString().isEmpty()) {
        cli::err(watcher->errorString());
        return cli::Failed;
    }

    const QList<HidDevice> hid = Backends::attachedHidInterfaces(ctx.demo);
    // An interface that cannot be opened is still listed and does not change the exit status; its
    // reason goes out through err, apart from the listing.
    for (const HidDevice& d : hid) {
        if (!d.openError.isEmpty())
            cli::err(d.openError);
    }

    if (ctx.json) {
        QJsonArray interfaces;
        for (const HidDevice& d : hid) {
            // Values go in unaltered, since JSON escapes tabs and line breaks itself; field() is
            // for the plain lines only.
            interfaces.append(QJsonObject {
                { QStringLiteral("path"), d.path },
                { QStringLiteral("manufacturer"), d.manufacturer },
                { QStringLiteral("openError"), d.openError },
            });
        }
        QJsonArray volumes;
        for (const auto& v : probe.volumes()) {
            volumes.append(QJsonObject {
                { QStringLiteral("label"), v.label },
                { QStringLiteral("model"), v.model },
                { QStringLiteral("mountPoint"), v.mountPoint },
                { QStringLiteral("supported"), v.supported },
                { QStringLiteral("disk"), v.disk },
            });
        }
        const QJsonObject doc { { QStringLiteral("volumes"), volumes }, { QStringLiteral("hid"), interfaces } };
        cli::out(QString::fromUtf8(QJsonDocument(doc).toJson(QJsonDocument::Indented)).trimmed());
        return cli::Ok;
    }
    // A label of A, tab, B prints as A, space, B, so the line keeps its five columns; an empty
    // mount point leaves an empty column. The single arg call fills the places in one pass, so a
    // label containing %2 is not taken for a place.
    for (const auto& v : probe.volumes()) {
        cli::out(QStringLiteral("volume\t%1\t%2\t%3\t%4")
                     .arg(field(v.label), field(v.model), field(v.mountPoint),
                         v.supported ? QStringLiteral("supported") : QStringLiteral("unsupported")));
    }
    for (const HidDevice& d : hid)
        cli::out(QStringLiteral("hid\t%1\t%2").arg(field(d.path), field(d.manufacturer)));
    return cli::Ok;
}

const cli::Registrar registrar({ QStringLiteral("devices"), QStringLiteral("devices"),
    QStringLiteral("pedal volumes and HID interfaces seen now"), runDevices });

} // namespace
