// brumoctl convert IN OUT: the import's conversion to the pedal's audio format, without a pedal.
#include "Cli.h"
#include "SignalStop.h"
#include "audio/AudioConverter.h"
#include "audio/HeaderFixup.h"
#include "platform/LocalPath.h"
#include "platform/Logging.h"
#include "platform/SafeFile.h"
#include "transfer/TransferCore.h"

namespace {

// The command's own headline; the cause follows on a second line.
const QString kConvertFailed = QStringLiteral("Failed to convert audio file.");

int fail(const QString& cause)
{
    cli::err(kConvertFailed);
    cli::err(cause);
    return cli::Failed;
}

int runConvert(cli::Context& ctx)
{
    if (ctx.args.size() != 2)
        return cli::usage(QStringLiteral("convert needs IN and OUT"));
    const QString in = ctx.args.at(0);
    QString why;
    // Looked at through the name's own bytes: a name that is not UTF-8 is found too.
    const LocalPath::Kind input = LocalPath::kind(in);
    if (input == LocalPath::Kind::Missing)
        return fail(QStringLiteral("%1 does not exist").arg(in));
    if (input != LocalPath::Kind::File)
        return fail(QStringLiteral("%1 is not a regular file").arg(in));
    // Only a regular file is replaced (through a link, the file it names): a device node, a
    // FIFO or a folder at OUT is refused before any work.
    const std::optional<QString> target = SafeFile::replaceableTarget(ctx.args.at(1), &why);
    if (!target)
        return fail(why);
    const QString out = *target;

    // Handled from before the temporary exists until after it is gone (members of this scope
    // are destroyed in reverse order): a signal never leaves it behind.
    cli::SignalStop stopOnSignal;
    // OUT is replaced only by a complete conversion: the audio goes to a temporary beside it,
    // which goes away with `staged` whatever ends the conversion (a failure, a signal).
    SafeFile::StagedFile staged(out);
    if (!staged.create(&why))
        return fail(QStringLiteral("cannot write %1: %2").arg(out, why));
    AudioConverter::Result r;
    const int status = stopOnSignal.run([&](const std::function<bool()>& stopRequested) {
        AudioConverter::Options options;
        options.progress = [&](double) { return !stopRequested(); };
        r = AudioConverter::convert(in, staged.tempPath(), options);
        return r.status == AudioConverter::Status::Cancelled ? cli::SignalStop::kStopped : cli::Ok;
    });
    if (status != cli::Ok)
        return status;
    switch (r.status) {
    case AudioConverter::Status::Ok:
        break;
    case AudioConverter::Status::Unreadable:
        // The decoder's reason ("possibly a pipe?") would mislead about a regular file.
        qCDebug(lcAudio) << "cannot convert" << in << r.error;
        return fail(TransferCore::notAudioCause(in));
    case AudioConverter::Status::TooLarge:
        return fail(QStringLiteral("%1 is too long for a WAVE file").arg(in));
    case AudioConverter::Status::WriteFailed:
    case AudioConverter::Status::Cancelled:
        return fail(QStringLiteral("cannot write %1: %2").arg(out, r.error));
    }
    if (HeaderFixup::apply(staged.tempPath(), &why) == HeaderFixup::Outcome::Failed)
        return fail(QStringLiteral("cannot write %1: %2").arg(out, why));
    // Renamed into place without forcing it to the disk first: OUT is an ordinary local file,
    // not the pedal's volume, and is treated as other audio tools treat their output.
    staged.setOrdinaryPermissions();
    if (!staged.commit(&why))
        return fail(QStringLiteral("cannot write %1: %2").arg(out, why));
    return cli::Ok;
}

const cli::Registrar registrar({ QStringLiteral("convert"), QStringLiteral("convert IN OUT"),
    QStringLiteral("converts IN to the pedal's audio format"), runConvert });

} // namespace
