/*
 * Answers questions about an audio file's length, payload size, format and readability, and parses
 * integers out of text. Queries by path open an AudioSource, log and return a zero value if that
 * fails, and otherwise pass the open source to the overload that does the work. The source is a
 * local, so it lives until that overload has returned. No state is kept between calls, so they can
 * come in any order.
 */
#include "MusicTools.h"

#include "AudioSource.h"
#include "platform/Logging.h"

#include <limits>

double MusicTools::setAudioTimeForFile(const QString& path)
{
    AudioSource::Error why;
    const std::optional<AudioSource> source = AudioSource::open(path, &why);
    if (!source) {
        qCDebug(lcAudio) << "cannot open audio file for its duration:" << path << why.text;
        return 0.0;
    }
    return setAudioTimeForFile(*source);
}

double MusicTools::loopSeconds(const QString& loopPath)
{
    AudioSource::Error why;
    const std::optional<AudioSource> source = AudioSource::openLoop(loopPath, &why);
    if (!source) {
        qCDebug(lcAudio) << "cannot open loop for its duration:" << loopPath << why.text;
        return 0.0;
    }
    return setAudioTimeForFile(*source);
}

double MusicTools::setAudioTimeForFile(const AudioSource& source)
{
    const double seconds = source.seconds();
    // Zero and negative estimates both become 0.0, so callers have a single value to test for an
    // unknown duration.
    if (seconds <= 0.0) {
        qCDebug(lcAudio, "no duration estimate for %s", qUtf8Printable(source.path()));
        return 0.0;
    }
    qCDebug(lcAudio, "Audio duration:%f secs.", seconds);
    return seconds;
}

quint32 MusicTools::audioFileSize(const QString& path)
{
    const std::optional<AudioSource> source = AudioSource::open(path);
    if (!source) {
        qCDebug(lcAudio) << "cannot find file size" << path;
        return 0;
    }
    return audioFileSize(*source);
}

quint32 MusicTools::audioFileSize(const AudioSource& source)
{
    const std::optional<quint64> bytes = source.dataBytes();
    if (!bytes) {
        qCDebug(lcAudio) << "cannot find file size" << source.path();
        return 0;
    }
    // The mask keeps the remainder modulo 2^32: 4,294,967,300 bytes come back as 4.
    return static_cast<quint32>(*bytes & 0xFFFFFFFFu);
}

namespace {

// Successful and failed queries both build their map here, so the three keys are present either
// way.
QMap<QString, QString> formatEntry(double rate, int bits, int channels)
{
    QMap<QString, QString> format;
    // QString::asprintf formats independently of the locale ("." as decimal point).
    format.insert(QStringLiteral("mSampleRate"), QString::asprintf("%f", rate));
    format.insert(QStringLiteral("mBitsPerChannel"), QString::number(bits));
    format.insert(QStringLiteral("mChannelsPerFrame"), QString::number(channels));
    return format;
}

} // namespace

QMap<QString, QString> MusicTools::getAudioDataSamplingRate(const QString& path)
{
    const std::optional<AudioSource> source = AudioSource::open(path);
    if (!source) {
        qCDebug(lcAudio) << "cannot read the data format of" << path;
        return formatEntry(0.0, 0, 0);
    }
    return getAudioDataSamplingRate(*source);
}

QMap<QString, QString> MusicTools::getAudioDataSamplingRate(const AudioSource& source)
{
    return formatEntry(source.sampleRate(), source.bitsPerChannel(), source.channels());
}

bool MusicTools::isReadableAudio(const QString& path)
{
    return unreadableReason(path).isEmpty();
}

QString MusicTools::unreadableReason(const QString& path)
{
    AudioSource::Error why;
    if (AudioSource::open(path, &why))
        return {};
    // An empty reason means readable, and isReadableAudio relies on that, so a failure without a
    // text still needs some words.
    return why.text.isEmpty() ? QStringLiteral("not audio") : why.text;
}

qint64 MusicTools::integerValue(const QString& text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text.at(i).isSpace())
        ++i;
    bool negative = false;
    // At most one sign is taken: in "+-5" the minus then stops the digit loop and the result is 0.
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
            // Tested before multiplying, because signed overflow is undefined. With value
            // 922337203685477580, a digit of 7 still fits and gives exactly max, while 8 returns
            // max early.
            if (value > (max - digit) / 10)
                return max;
            value = value * 10 + digit;
        } else {
            // Negative numbers are built downwards, since the magnitude of min does not fit in a
            // positive qint64. Division truncates towards zero, so a last digit of 8 reaches min
            // exactly and 9 saturates.
            if (value < (min + digit) / 10)
                return min;
            value = value * 10 - digit;
        }
    }
    return value;
}
