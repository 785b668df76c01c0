#include "MusicTools.h"

#include "AudioInspection.h"
#include "MpegDecoder.h"
#include "formats/SoundFile.h"
#include "platform/Logging.h"

#include <limits>

double MusicTools::setAudioTimeForFile(const QString& path)
{
    SF_INFO info;
    SoundFile::Error why;
    const SoundFile file = SoundFile::openAudio(path, info, &why);
    if (!file) {
        qCDebug(lcAudio) << "cannot open audio file for its duration:" << path << why.text;
        return 0.0;
    }
    double seconds = AudioInspection::of(file.get(), info).seconds;
    // An MPEG stream's announced length may be an estimate from its first frame; the frames
    // themselves tell the truth.
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG && info.samplerate > 0) {
        const std::optional<qint64> frames = MpegDecoder::countFrames(path);
        seconds = frames ? static_cast<double>(*frames) / static_cast<double>(info.samplerate) : 0.0;
    }
    if (seconds <= 0.0) {
        qCDebug(lcAudio, "no duration estimate for %s", qUtf8Printable(path));
        return 0.0;
    }
    qCDebug(lcAudio, "Audio duration:%f secs.", seconds);
    return seconds;
}

quint32 MusicTools::audioFileSize(const QString& path)
{
    SF_INFO info;
    const SoundFile file = SoundFile::openAudio(path, info);
    std::optional<quint64> bytes;
    if (file)
        bytes = AudioInspection::of(file.get(), info).dataBytes;
    if (!bytes) {
        qCDebug(lcAudio) << "cannot find file size" << path;
        return 0;
    }
    return static_cast<quint32>(*bytes & 0xFFFFFFFFu);
}

QMap<QString, QString> MusicTools::getAudioDataSamplingRate(const QString& path)
{
    double rate = 0.0;
    int bits = 0;
    int channels = 0;
    SF_INFO info;
    if (const SoundFile file = SoundFile::openAudio(path, info)) {
        rate = info.samplerate;
        bits = AudioInspection::storedBits(info);
        channels = info.channels;
    } else {
        qCDebug(lcAudio) << "cannot read the data format of" << path;
    }
    QMap<QString, QString> format;
    // QString::asprintf formats independently of the locale ("." as decimal point).
    format.insert(QStringLiteral("mSampleRate"), QString::asprintf("%f", rate));
    format.insert(QStringLiteral("mBitsPerChannel"), QString::number(bits));
    format.insert(QStringLiteral("mChannelsPerFrame"), QString::number(channels));
    return format;
}

bool MusicTools::isReadableAudio(const QString& path)
{
    return unreadableReason(path).isEmpty();
}

QString MusicTools::unreadableReason(const QString& path)
{
    SF_INFO info;
    SoundFile::Error why;
    if (SoundFile::openAudio(path, info, &why))
        return {};
    return why.text.isEmpty() ? QStringLiteral("not audio") : why.text;
}

qint64 MusicTools::integerValue(const QString& text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text.at(i).isSpace())
        ++i;
    bool negative = false;
    if (i < n && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    constexpr qint64 min = std::numeric_limits<qint64>::min();
    qint64 value = 0;
    for (; i < n; ++i) {
        const QChar c = text.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            break;
        const int digit = c.unicode() - '0';
        if (!negative) {
            if (value > (max - digit) / 10)
                return max;
            value = value * 10 + digit;
        } else {
            if (value < (min + digit) / 10)
                return min;
            value = value * 10 - digit;
        }
    }
    return value;
}
