// The audio inspection on any bytes libsndfile is given, through its virtual I/O, so that no
// file is written per input.
#include "FuzzSupport.h"
#include "audio/AudioInspection.h"
#include "formats/SoundFile.h"
#include "formats/WaveHeader.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

struct Memory {
    const std::uint8_t* data;
    sf_count_t size;
    sf_count_t at = 0;
};

sf_count_t length(void* user)
{
    return static_cast<Memory*>(user)->size;
}

sf_count_t seek(sf_count_t offset, int whence, void* user)
{
    auto* m = static_cast<Memory*>(user);
    sf_count_t to = offset;
    if (whence == SEEK_CUR)
        to = m->at + offset;
    else if (whence == SEEK_END)
        to = m->size + offset;
    if (to < 0)
        return -1;
    m->at = to;
    return m->at;
}

sf_count_t read(void* out, sf_count_t count, void* user)
{
    auto* m = static_cast<Memory*>(user);
    if (count <= 0 || m->at >= m->size)
        return 0;
    const sf_count_t n = std::min(count, m->size - m->at);
    std::memcpy(out, m->data + m->at, static_cast<size_t>(n));
    m->at += n;
    return n;
}

sf_count_t write(const void*, sf_count_t, void*)
{
    return 0;
}

sf_count_t tell(void* user)
{
    return static_cast<Memory*>(user)->at;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::quiet();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using fuzzsupport::check;
    Memory memory { data, static_cast<sf_count_t>(size) };
    SF_VIRTUAL_IO io { length, seek, read, write, tell };
    SF_INFO info {};
    SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &memory);
    if (!file)
        return 0;
    const AudioInspection::Facts facts = AudioInspection::of(file, info);
    check(std::isfinite(facts.seconds) && facts.seconds >= 0.0, "duration is a finite number of seconds");
    check(facts.bitsPerChannel >= 0 && facts.bitsPerChannel <= 64, "bits per channel");
    if (facts.dataBytes && facts.bitsPerChannel > 0 && facts.channels > 0) {
        // Never more audio than the file has bytes.
        check(*facts.dataBytes <= static_cast<quint64>(size), "audio data within the file");
    }
    // The range check must answer for every rate libsndfile reports.
    (void)SoundFile::rateProblem(info.samplerate);
    // The direct-copy check on the same bytes may never accept what libsndfile sees otherwise.
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    if (const auto fields = WaveHeader::parse(bytes.left(WaveHeader::kHeadBytes), bytes.size());
        fields && WaveHeader::pedalFormatProblem(*fields).isEmpty()) {
        check(info.samplerate == 44100 && info.channels == 1 && (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_32,
            "a true pedal header is the pedal's format");
        check(facts.dataBytes && *facts.dataBytes == fields->dataSize, "a true pedal header's data size");
    }
    sf_close(file);
    return 0;
}
