#include "MusicTools.h"

#include "platform/Logging.h"

#include <QFile>
#include <QFileInfo>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <sndfile.h>

namespace {

struct SndCloser {
    void operator()(SNDFILE* f) const { sf_close(f); }
};
using SndHandle = std::unique_ptr<SNDFILE, SndCloser>;

// Opens for reading, which makes libsndfile parse the header only. Anything that is not a
// plain file (a folder, a FIFO on a strange volume) is refused before open() can block.
SndHandle openHeader(const QString& path, SF_INFO& info)
{
    info = SF_INFO {};
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return {};
    return SndHandle(sf_open(QFile::encodeName(path).constData(), SFM_READ, &info));
}

int container(const SF_INFO& info)
{
    return info.format & SF_FORMAT_TYPEMASK;
}

int encoding(const SF_INFO& info)
{
    return info.format & SF_FORMAT_SUBMASK;
}

// Containers whose samples are compressed whatever libsndfile reports as the subformat
// (FLAC says PCM_16 for 16-bit sources).
bool compressedContainer(const SF_INFO& info)
{
    switch (container(info)) {
    case SF_FORMAT_FLAC:
    case SF_FORMAT_OGG:
    case SF_FORMAT_MPEG:
        return true;
    default:
        return false;
    }
}

// Bits of one stored sample of one channel; 0 for encodings without a fixed sample width.
int storedBits(const SF_INFO& info)
{
    if (compressedContainer(info))
        return 0;
    switch (encoding(info)) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
        return 8;
    case SF_FORMAT_PCM_16:
        return 16;
    case SF_FORMAT_PCM_24:
        return 24;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
        return 32;
    case SF_FORMAT_DOUBLE:
        return 64;
    default:
        return 0;
    }
}

// Declared payload size of the first chunk with this four-letter id, as libsndfile read it
// from the header.
std::optional<quint64> chunkSize(SNDFILE* file, const char* id)
{
    SF_CHUNK_INFO query {};
    std::strncpy(query.id, id, sizeof(query.id) - 1);
    query.id_size = static_cast<unsigned>(std::strlen(id));
    SF_CHUNK_ITERATOR* it = sf_get_chunk_iterator(file, &query);
    if (!it)
        return std::nullopt;
    SF_CHUNK_INFO found {};
    if (sf_get_chunk_size(it, &found) != SF_ERR_NO_ERROR)
        return std::nullopt;
    return found.datalen;
}

// The audio data byte count as the container declares it, before any check against the
// frames actually present.
std::optional<quint64> declaredDataBytes(SNDFILE* file, const SF_INFO& info)
{
    switch (container(info)) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_RF64: {
        const auto size = chunkSize(file, "data");
        // RF64 (and a WAVE written by a recorder that never finished) keeps the real size
        // elsewhere: 0xFFFFFFFF or 0 here mean "not in this field".
        if (!size || *size == 0xFFFFFFFFu || *size == 0)
            return std::nullopt;
        return size;
    }
    case SF_FORMAT_AIFF: {
        // SSND starts with its 4-byte offset and 4-byte block size fields.
        const auto size = chunkSize(file, "SSND");
        if (!size || *size < 8)
            return std::nullopt;
        return *size - 8;
    }
    case SF_FORMAT_CAF: {
        // The data chunk starts with the 4-byte edit count.
        const auto size = chunkSize(file, "data");
        if (!size || *size < 4 || *size == 0xFFFFFFFFu)
            return std::nullopt;
        return *size - 4;
    }
    default:
        return std::nullopt;
    }
}

std::optional<quint64> dataBytes(SNDFILE* file, const SF_INFO& info)
{
    const int bits = storedBits(info);
    const quint64 frameBytes
        = bits > 0 && info.channels > 0 ? static_cast<quint64>(bits / 8) * static_cast<quint64>(info.channels) : 0;
    const quint64 wholeFrames = frameBytes > 0 && info.frames > 0 ? static_cast<quint64>(info.frames) * frameBytes : 0;

    if (const auto declared = declaredDataBytes(file, info)) {
        // libsndfile counts only the frames the file really holds. A declared size beyond
        // the last whole frame plus a partial one means the file was cut short: count what
        // is there, so nothing downstream is told of audio that does not exist.
        if (frameBytes > 0 && *declared > wholeFrames + frameBytes - 1)
            return wholeFrames;
        return declared;
    }
    if (frameBytes > 0 && info.frames >= 0)
        return wholeFrames;
    return std::nullopt;
}

} // namespace

double MusicTools::setAudioTimeForFile(const QString& path)
{
    SF_INFO info;
    SndHandle file = openHeader(path, info);
    if (!file) {
        qCDebug(lcAudio) << "cannot open audio file for its duration:" << path;
        return 0.0;
    }
    if (info.samplerate <= 0 || info.frames < 0 || info.frames == std::numeric_limits<sf_count_t>::max()) {
        qCDebug(lcAudio, "no duration estimate for %s", qUtf8Printable(path));
        return 0.0;
    }
    const double seconds = static_cast<double>(info.frames) / static_cast<double>(info.samplerate);
    qCDebug(lcAudio, "Audio duration:%f secs.", seconds);
    return seconds;
}

quint32 MusicTools::audioFileSize(const QString& path)
{
    SF_INFO info;
    SndHandle file = openHeader(path, info);
    std::optional<quint64> bytes;
    if (file)
        bytes = dataBytes(file.get(), info);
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
    if (SndHandle file = openHeader(path, info)) {
        rate = info.samplerate;
        bits = storedBits(info);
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
    SF_INFO info;
    return static_cast<bool>(openHeader(path, info));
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
