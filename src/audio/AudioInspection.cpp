#include "AudioInspection.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace AudioInspection {

namespace {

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

    int bitsOf(const SF_INFO& info)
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

    // The fewest bytes that can precede the audio data in each container with a declared size:
    // the file's length minus this is the most audio it can hold.
    quint64 minimumHeader(const SF_INFO& info)
    {
        switch (container(info)) {
        case SF_FORMAT_AIFF:
            return 54; // FORM 12, COMM 8 + 18, SSND 8 + offset and block size 8
        case SF_FORMAT_CAF:
            return 68; // caff 8, desc 12 + 32, data 12 + edit count 4
        default:
            return 44; // RIFF 12, "fmt " 8 + 16, "data" 8
        }
    }

    quint64 fileLength(SNDFILE* file)
    {
        SF_EMBED_FILE_INFO embedded {};
        if (sf_command(file, SFC_GET_EMBED_FILE_INFO, &embedded, sizeof(embedded)) != 0 || embedded.length < 0)
            return 0;
        return static_cast<quint64>(embedded.length);
    }

    std::optional<quint64> dataBytes(SNDFILE* file, const SF_INFO& info)
    {
        const int bits = bitsOf(info);
        const quint64 frameBytes
            = bits > 0 && info.channels > 0 ? static_cast<quint64>(bits / 8) * static_cast<quint64>(info.channels) : 0;
        const quint64 wholeFrames
            = frameBytes > 0 && info.frames > 0 ? static_cast<quint64>(info.frames) * frameBytes : 0;

        if (const auto declared = declaredDataBytes(file, info)) {
            // libsndfile counts only the frames the file really holds. A declared size beyond
            // the last whole frame plus a partial one, or beyond what the file has room for after
            // the smallest header, means the file was cut short: count what is there, so nothing
            // downstream is told of audio that does not exist.
            const quint64 length = fileLength(file);
            const quint64 room = length > minimumHeader(info) ? length - minimumHeader(info) : 0;
            const bool cutShort = *declared > room || (frameBytes > 0 && *declared > wholeFrames + frameBytes - 1);
            if (cutShort)
                return frameBytes > 0 ? wholeFrames : std::min(*declared, room);
            return declared;
        }
        if (frameBytes > 0 && info.frames >= 0)
            return wholeFrames;
        return std::nullopt;
    }

} // namespace

int storedBits(const SF_INFO& info)
{
    return bitsOf(info);
}

bool isIntegerPcm32Wave(int format)
{
    const int major = format & SF_FORMAT_TYPEMASK;
    const int sub = format & SF_FORMAT_SUBMASK;
    const int endian = format & SF_FORMAT_ENDMASK;
    return (major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX) && sub == SF_FORMAT_PCM_32 && endian != SF_ENDIAN_BIG;
}

Facts of(SNDFILE* file, const SF_INFO& info)
{
    Facts facts;
    facts.sampleRate = info.samplerate;
    facts.channels = info.channels;
    facts.bitsPerChannel = bitsOf(info);
    if (info.samplerate > 0 && info.frames >= 0 && info.frames != std::numeric_limits<sf_count_t>::max())
        facts.seconds = static_cast<double>(info.frames) / static_cast<double>(info.samplerate);
    facts.dataBytes = dataBytes(file, info);
    return facts;
}

} // namespace AudioInspection
