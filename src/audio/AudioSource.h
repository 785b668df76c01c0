#pragma once

#include "AudioInspection.h"
#include "formats/SoundFile.h"
#include "formats/WaveHeader.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <sndfile.h>
#include <vector>

class MpegDecoder;
class MpegChunkedDecoder;
class QFile;

// An audio file opened once, through SoundFile, and everything the import asks of it: the
// container and encoding, rate, channels, length, data size, whether its WAVE header is true to
// the file. Every check reads these facts from the one descriptor, and the conversion decodes
// from it, so the checks and the conversion see the same file even when its name is meanwhile
// given to another one, and the inspection's duration and the converted length follow one rule.
//
// The length of MPEG audio is the count of the frames the stream really holds (libsndfile only
// estimates it); it is walked once, the first time it is asked for. The WAVE header is read the
// first time it is asked for. Not for use by two threads at once.
class AudioSource {
public:
    enum class Failure {
        None,
        // open(): as SoundFile::openAudio says; openLoop(): as SoundFile::openLoop says
        Missing,
        NotAFile, // also a loop the volume's rules refuse (a link, a FIFO, a second link, too large)
        Unreadable,
        NotAudio,
        RateRefused,
        // isConvertible()
        NoChannels, // libsndfile opened it but reports no channel
        Truncated, // the container announces more bytes than the file holds
        NotMpeg, // libsndfile took it for MPEG audio, libmpg123 finds no stream in it
    };
    // Why the source cannot be used: the code to decide by, the text for the log or a person.
    struct Error {
        Failure code = Failure::None;
        QString text;
    };

    // Opens `path` for reading as audio. Succeeds whenever SoundFile::openAudio does.
    static std::optional<AudioSource> open(const QString& path, Error* error = nullptr);
    // Opens a loop on the pedal's volume through SoundFile::openLoop (its rates checked as open()
    // checks them): what the bank scan reads a loop's length from.
    static std::optional<AudioSource> openLoop(const QString& path, Error* error = nullptr);

    AudioSource(AudioSource&&) noexcept;
    AudioSource& operator=(AudioSource&&) noexcept;
    ~AudioSource();

    const QString& path() const { return m_path; }
    // Bytes of the file when it was opened.
    qint64 fileSize() const { return m_size; }
    // libsndfile's SF_FORMAT_* of the file: container, encoding, byte order.
    int format() const { return m_info.format; }
    bool isMpeg() const;
    // A RIFF/WAVE file of signed 32-bit little-endian integer PCM: the only encoding the pedal
    // plays.
    bool isIntegerPcm32Wave() const;
    int sampleRate() const { return m_info.samplerate; }
    int channels() const { return m_info.channels; }
    // Bits of one stored sample of one channel; 0 for compressed encodings.
    int bitsPerChannel() const;
    // Frames of audio: for MPEG audio the frames its stream holds (none when libmpg123 cannot
    // read it), otherwise as libsndfile announces them.
    std::optional<qint64> frames() const;
    // frames() / sampleRate(); 0 when there is no length to tell.
    double seconds() const;
    // Bytes of audio data as MusicTools::audioFileSize describes them; none when unknown.
    std::optional<quint64> dataBytes() const { return m_facts.dataBytes; }
    // The header's fields when the file starts as RIFF/WAVE.
    const std::optional<WaveHeader::Fields>& waveHeader() const;
    // Empty when the file is in the pedal's format and its header is true to the file in every
    // field; otherwise which field lies (WaveHeader::pedalFormatProblem).
    QString pedalFormatProblem() const;

    // Whether the conversion can take it: it has channels, its container is complete, and MPEG
    // audio is a stream libmpg123 reads. `why` says what is wrong when not.
    bool isConvertible(Error* why = nullptr) const;

    // What read() delivers: every channel as stored, or one channel of their mean (which MPEG
    // audio mixes inside its decoder, at half the cost of its synthesis; other files deliver
    // their channels as stored either way, and the caller mixes).
    enum class Channels { AsStored, MixedForMono };
    // Starts decoding from the first frame; call once, before read(). False, with libmpg123's
    // reason when it gives one, when the MPEG decoder cannot start on the stream libsndfile saw.
    // With `threads` above one, a long MPEG stream is decoded on that many threads at once
    // (MpegChunkedDecoder: the same frames to within single precision's rounding); skipTo() is
    // then not available. Other files decode on the caller's thread either way.
    // With `pedalIntegers`, MPEG audio is delivered by read(std::int32_t*) as the pedal's
    // integers (full scale +-2^31), rounded and clipped by the decoder's own synthesis; other
    // files are not (read(std::int32_t*) gives -1).
    bool startDecoding(
        QString* error = nullptr, Channels channels = Channels::AsStored, int threads = 1, bool pedalIntegers = false);
    // The channels of each frame read() delivers, once decoding has started.
    int decodedChannels() const;
    // Up to `frames` frames of interleaved samples, full scale +-1.0; 0 at the end, negative on a
    // decoding error (readError() tells which).
    // Back to the first frame, for a second pass over the same file (a measurement before the
    // conversion); startDecoding() is called again before the next read().
    bool rewind(QString* error = nullptr);
    // After startDecoding(), before the first read(): the next read() starts at `frame`. Files
    // libsndfile can seek in are sought; MPEG audio is decoded up to there (its frames are not
    // addressable without walking them). False, with the reason, when the source ends before it.
    bool skipTo(qint64 frame, QString* error = nullptr);
    sf_count_t read(float* buffer, sf_count_t frames);
    sf_count_t read(double* buffer, sf_count_t frames);
    sf_count_t read(std::int32_t* buffer, sf_count_t frames);
    QString readError() const;

    // Opens `file` on the source's own descriptor, at the first byte, for a copy of the file as
    // it is. The decoder's place is lost: this is instead of decoding, not beside it.
    bool openBytes(QFile& file) const;

private:
    AudioSource() = default;
    static std::optional<AudioSource> adopt(const QString& path, SoundFile file, const SF_INFO& info);

    QString m_path;
    SoundFile m_file;
    SF_INFO m_info {};
    AudioInspection::Facts m_facts;
    qint64 m_size = 0;
    std::optional<qint64> m_declaredEnd; // bytes the RIFF or AIFF container announces, with its header
    mutable std::optional<std::optional<qint64>> m_mpegFrames;
    mutable std::optional<std::optional<WaveHeader::Fields>> m_header;
    std::unique_ptr<MpegDecoder> m_mpeg;
    std::unique_ptr<MpegChunkedDecoder> m_chunked; // instead of m_mpeg, when decoding on threads
    std::vector<float> m_floats;
};
