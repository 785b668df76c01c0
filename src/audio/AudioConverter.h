#pragma once

#include "TimeStretch.h"
#include "formats/PedalAudioFormat.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class AudioSource;
struct WaveformSummary;

// Turns any audio file that libsndfile decodes (WAV in all its encodings, AIFF, FLAC, Ogg
// Vorbis, Opus, MP3...) into the pedal's loop format: a WAVE file of signed 32-bit
// little-endian PCM, one channel, 44,100 frames per second, exactly 44 bytes before the data.
//
// The channels are mixed down to their mean, libsoxr resamples with its high-quality recipe and
// the samples are scaled to full-scale 32-bit integers with clipping. The work streams in
// fixed-size blocks, so memory stays flat however long the input is.
class AudioConverter {
public:
    static constexpr int kPedalSampleRate = PedalAudioFormat::kSampleRate;
    static constexpr int kPedalBytesPerFrame = PedalAudioFormat::kBytesPerFrame;
    static constexpr qint64 kPedalHeaderBytes = PedalAudioFormat::kHeaderBytes;
    static constexpr qint64 kWaveMaxDataBytes = PedalAudioFormat::kWaveMaxDataBytes;

    enum class Status { Ok, Unreadable, TooLarge, WriteFailed, Cancelled };

    struct SourceInfo {
        int sampleRate = 0;
        int channels = 0;
        qint64 frames = 0; // as the decoder announces them
        int format = 0; // libsndfile's SF_FORMAT_* of the file
        // A RIFF/WAVE file of signed 32-bit integer PCM: the only encoding the pedal plays.
        bool isIntegerPcm32Wave() const;
        // Data bytes of the converted file, from the announced frame count; an estimate
        // accurate to a few frames (the resampler decides the exact count).
        qint64 expectedDataBytes() const;
    };

    // Opens `path` and reads what the conversion needs to know. None, with the reason in
    // `error`, when it is not a file the decoder can read, or its container announces more
    // bytes than the file holds (a truncated download or copy): AudioSource::isConvertible.
    static std::optional<SourceInfo> probe(const QString& path, QString* error = nullptr);
    // What the conversion needs to know of a source already open.
    static SourceInfo describe(const AudioSource& source);

    // What a shaped import makes of the source, as stages of the same stream: only the frames
    // from `start` to `end` (at the source's rate), faded in and out over `fadeSeconds`, then
    // stretched in time by `timeRatio` with the pitch kept (1: not stretched).
    struct Shape {
        qint64 start = 0;
        qint64 end = 0;
        double fadeSeconds = 0.0;
        double timeRatio = 1.0;
        TimeStretch::Engine engine = TimeStretch::Engine::Finer;
        qint64 frames() const { return end - start; }
        // Data bytes of the converted shape from a source at `sampleRate`; like
        // SourceInfo::expectedDataBytes, an estimate accurate to a few frames.
        qint64 expectedDataBytes(int sampleRate) const;
    };

    struct Options {
        // The conversion stops with TooLarge as soon as the output would exceed this many
        // data bytes.
        qint64 maxDataBytes = kWaveMaxDataBytes;
        // Fraction done (0..1), called from the converting thread; returning false stops the
        // conversion with Cancelled.
        std::function<bool(double)> progress;
        // A linear factor applied to the mixed-down samples before resampling (a normalising
        // import); what it pushes past full scale is clipped like any other sample.
        double gain = 1.0;
        // None: the whole source, as it is.
        std::optional<Shape> shape;
    };

    struct Result {
        Status status = Status::Unreadable;
        QString error; // for the log
        qint64 frames = 0; // frames written
        // The overview of what was written, as WaveformPeaks::compute would read it from the
        // file; null when the resampler's length strayed too far from the expected one.
        std::shared_ptr<const WaveformSummary> peaks;
        qint64 dataBytes() const { return frames * kPedalBytesPerFrame; }
        bool ok() const { return status == Status::Ok; }
    };

    // Writes the converted audio to `outPath`, replacing whatever is there. After a failure
    // the content of `outPath` is undefined: callers convert into a temporary and discard it.
    static Result convert(const QString& inPath, const QString& outPath, const Options& options);
    static Result convert(const QString& inPath, const QString& outPath);
    // The same from a source already open: refused as convert() refuses a path the source
    // does not pass AudioSource::isConvertible, and decoded from the source's own descriptor.
    // The source is used up.
    static Result convert(AudioSource& source, const QString& outPath, const Options& options);
    // The same into `outFd`, an empty file open for reading and writing that the caller keeps
    // open (`outName` names it in errors): a loop staged on the pedal is written, checked and
    // synced through the one descriptor. Once written, its header is brought to the pedal's 44
    // bytes (HeaderFixup) and the file is checked to hold exactly that header and the frames
    // written, as the header says (WriteFailed otherwise), all read back through `outFd`.
    static Result convert(AudioSource& source, int outFd, const QString& outName, const Options& options);

    // File name suffixes (lower case, without the dot) of every container the decoder reads.
    static QStringList readableSuffixes();

private:
    // Both doors of convert(AudioSource&...): into `outFd` when it is open, else into `outName`.
    static Result convertInto(AudioSource& source, int outFd, const QString& outName, const Options& options);
};
