// brumoctl inspect FILE: the audio file inspection that the bank scan and the import use.
#include "Cli.h"
#include "audio/AudioSource.h"
#include "audio/MusicTools.h"
#include "platform/LocalPath.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Checks that FILE exists and is a file, opens it once as an AudioSource, and takes duration, size
// and format from that one source. The results go out as a JSON object or as tab-separated lines
// with the same names. A path or source that fails a check ends the run with a message before
// anything is printed to the output.
int runInspect(cli::Context& ctx)
{
    if (ctx.args.size() != 1)
        return cli::usage(QStringLiteral("inspect needs FILE"));
    const QString file = ctx.args.at(0);
    const LocalPath::Kind kind = LocalPath::kind(file);
    // A missing path is told apart from one that exists but is something else, so each gets its
    // own message.
    if (kind == LocalPath::Kind::Missing) {
        cli::err(QStringLiteral("%1: no such file.").arg(file));
        return cli::Failed;
    }
    if (kind != LocalPath::Kind::File) {
        cli::err(QStringLiteral("%1 is not a file.").arg(file));
        return cli::Failed;
    }
    // The inspection itself answers zeros for anything it cannot read; a script asking about
    // one file deserves to hear why.
    AudioSource::Error why;
    // The reason in why is needed only if the open fails, and even then only a refused sample rate
    // is passed on.
    const std::optional<AudioSource> source = AudioSource::open(file, &why);
    if (!source) {
        cli::err(QStringLiteral("%1 is not an audio file that can be read.").arg(file));
        // Our own reason only: the decoder's words for a file it cannot open mislead.
        if (why.code == AudioSource::Failure::RateRefused)
            cli::err(QStringLiteral("Reason: %1.").arg(why.text));
        return cli::Failed;
    }

    const double duration = MusicTools::setAudioTimeForFile(*source);
    const quint32 size = MusicTools::audioFileSize(*source);
    const QMap<QString, QString> format = MusicTools::getAudioDataSamplingRate(*source);
    const QString rate = format.value(QStringLiteral("mSampleRate"));
    const QString bits = format.value(QStringLiteral("mBitsPerChannel"));
    const QString channels = format.value(QStringLiteral("mChannelsPerFrame"));

    if (ctx.json) {
        QJsonObject o;
        o.insert(QStringLiteral("duration"), duration);
        // Widened because QJsonValue has no unsigned type; qint64 holds the full quint32 range, up
        // to 4294967295.
        o.insert(QStringLiteral("size"), static_cast<qint64>(size));
        o.insert(QStringLiteral("mSampleRate"), rate.toDouble());
        o.insert(QStringLiteral("mBitsPerChannel"), static_cast<qint64>(MusicTools::integerValue(bits)));
        o.insert(QStringLiteral("mChannelsPerFrame"), static_cast<qint64>(MusicTools::integerValue(channels)));
        cli::out(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Indented)).trimmed());
        return cli::Ok;
    }
    // Fixed at six decimals, so 2.5 prints as 2.500000; the JSON form carries the double itself.
    cli::out(QStringLiteral("duration\t%1").arg(QString::asprintf("%f", duration)));
    cli::out(QStringLiteral("size\t%1").arg(size));
    cli::out(QStringLiteral("mSampleRate\t%1").arg(rate));
    cli::out(QStringLiteral("mBitsPerChannel\t%1").arg(bits));
    cli::out(QStringLiteral("mChannelsPerFrame\t%1").arg(channels));
    return cli::Ok;
}

const cli::Registrar reg({ QStringLiteral("inspect"), QStringLiteral("inspect FILE"),
    QStringLiteral("duration, data size and format of an audio file"), runInspect });

} // namespace
