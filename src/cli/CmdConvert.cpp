// brumoctl convert IN OUT: the import's conversion to the pedal's audio format, without a pedal.
#include "Cli.h"
#include "audio/AudioConverter.h"
#include "audio/HeaderFixup.h"
#include "audio/TrackTransfer.h"
#include "device/SafeFile.h"
#include "platform/Logging.h"

#include <QFileInfo>

namespace {

int runConvert(cli::Context& ctx)
{
    if (ctx.args.size() != 2)
        return cli::usage(QStringLiteral("convert needs IN and OUT"));
    const QString in = ctx.args.at(0);
    QString why;
    // Only a regular file is replaced (through a link, the file it names): a device node, a
    // FIFO or a folder at OUT is refused before any work.
    const std::optional<QString> target = SafeFile::replaceableTarget(ctx.args.at(1), &why);
    if (!target) {
        cli::err(QStringLiteral("Cannot write %1: %2").arg(ctx.args.at(1), why));
        return cli::Failed;
    }
    const QString out = *target;

    // OUT is replaced only by a complete conversion: the audio goes to a temporary beside it.
    SafeFile::StagedFile staged(out);
    if (!staged.create(&why)) {
        cli::err(QStringLiteral("Cannot write %1: %2").arg(out, why));
        return cli::Failed;
    }
    const AudioConverter::Result r = AudioConverter::convert(in, staged.tempPath());
    if (r.status == AudioConverter::Status::Unreadable) {
        qCWarning(lcAudio).noquote() << r.error;
        cli::err(TrackTransfer::kImportFailedMessage);
        return cli::Failed;
    }
    if (!r.ok()) {
        cli::err(QStringLiteral("Cannot write %1: %2").arg(out, r.error));
        return cli::Failed;
    }
    if (HeaderFixup::apply(staged.tempPath(), &why) == HeaderFixup::Outcome::Failed) {
        cli::err(QStringLiteral("Cannot write %1: %2").arg(out, why));
        return cli::Failed;
    }
    // Renamed into place without forcing it to the disk first: OUT is an ordinary local file,
    // not the pedal's volume, and is treated as other audio tools treat their output.
    staged.setOrdinaryPermissions();
    if (!staged.commit(&why)) {
        cli::err(QStringLiteral("Cannot write %1: %2").arg(out, why));
        return cli::Failed;
    }
    return cli::Ok;
}

const cli::Registrar registrar({ QStringLiteral("convert"), QStringLiteral("convert IN OUT"),
    QStringLiteral("converts IN to the pedal's audio format"), runConvert });

} // namespace
