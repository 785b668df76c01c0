#pragma once

#include "LevelMeter.h"

#include <QString>
#include <functional>
#include <optional>

class AudioSource;

// A loop's levels and tempo (LevelMeter), read from the pedal's volume or from a source the
// converter reads. Three rooms: the reading (SoundFile::openLoop, the one door to a loop on the
// volume), the meter (LevelMeter: peak, loudness, true peak) and the tempo (TempoEstimate).
namespace LoopAnalysis {

enum class Failure {
    None,
    Missing, // no loop at the path
    Refused, // not a plain file of the volume (a link, a FIFO, a hard link): VolumeFile
    NotPedalAudio, // not mono 32-bit integer PCM in a WAVE file at an accepted rate
    Unreadable, // an I/O error, or a source the decoder gives up on
    Cancelled,
};

struct Result {
    Failure failure = Failure::None;
    QString error; // for the log
    LoopLevels levels;
    // The loop file as it was measured: the cache keys on these.
    qint64 fileSize = 0;
    qint64 mtimeNs = 0;
    bool ok() const { return failure == Failure::None; }
};

// Fraction done (0..1), called between blocks on the measuring thread; false stops the pass
// with Failure::Cancelled.
using Progress = std::function<bool(double)>;

// Peak, loudness and tempo of a pedal loop (LOOPER.WAV) on the volume. The file is opened through
// SoundFile::openLoop (a plain single-link file, never through a link, no larger than a WAVE
// file can be) and libsndfile reads its samples in blocks of a quarter megabyte; the header's
// sizes are bounded by the file's real length. Refused is what the volume's rules refuse
// (including a file too large); NotPedalAudio anything but mono 32-bit integer PCM WAVE at an
// accepted rate, a cut-off header included.
Result analyseLoop(const QString& loopPath, const Progress& progress = {});

// Loudness and true peak (no tempo) of any source the converter reads, mixed down to mono as the
// conversion mixes it: the first pass of a normalising import. The source is rewound, so the
// conversion can decode it again from its first frame.
// `range`: only the frames from `start` to `end` (a shaped import's selection).
struct FrameRange {
    qint64 start = 0;
    qint64 end = 0;
};
Result measureSource(AudioSource& source, const Progress& progress = {}, std::optional<FrameRange> range = {});

// The gain (dB) that brings a loop of `levels` to `targetLufs` without its true peak going over
// kMaxTruePeakDbtp: the smaller of the two. 0 for a silent source (nothing to bring up).
inline constexpr double kMaxTruePeakDbtp = -1.0;
double normalizingGainDb(const LoopLevels& levels, double targetLufs);

// A level as text, one decimal, "-inf" for silence (never "nan" nor "-0.0").
QString levelText(double db);
// A tempo as text, one decimal; empty when there is none.
QString tempoText(const std::optional<double>& bpm);
// A loop's tempo as a person reads it: "4 bars · 75 BPM", "1 bar · 97.5 BPM", "75.4 BPM" when the
// loop is not whole bars at it (the tempo to a tenth, without a trailing ".0"); empty when it
// has none.
QString tempoLabel(const LoopLevels& levels);

} // namespace LoopAnalysis
