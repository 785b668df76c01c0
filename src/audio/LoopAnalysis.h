#pragma once

#include <QString>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

class AudioSource;

// Levels and tempo of a loop: sample peak (dBFS), integrated loudness (LUFS, EBU R128 through
// libebur128), on request the true peak (dBTP, for the normalising import), and the tempo (BPM,
// SoundTouch's BPMDetect). One streaming pass in blocks, so memory stays flat however long the
// loop is; cancellable between blocks.
//
// A silent loop has a peak of -inf dBFS and a loudness of -inf LUFS (everything is gated away),
// never NaN; a loop shorter than one 400 ms loudness block has -inf LUFS too. A loop in which
// the detector finds no beat, or whose energy does not rise and fall (a held tone), has no
// tempo; a tempo is given from 66 to 180 BPM (twice or half the detector's count where
// that lies outside).
//
// The detector (SoundTouch's BPMDetect) hears the low end: clicks made of kHz tones alone are
// averaged away by its decimation and give no tempo.
struct LoopLevels {
    double peakDbfs = -std::numeric_limits<double>::infinity();
    double loudnessLufs = -std::numeric_limits<double>::infinity();
    // Only when asked for (LevelMeter::Wanted::truePeak); -inf otherwise or for silence.
    double truePeakDbtp = -std::numeric_limits<double>::infinity();
    std::optional<double> bpm;
    qint64 frames = 0;

    bool operator==(const LoopLevels&) const = default;
};

// The measurements over mono float samples (full scale +-1.0) fed block by block. Loudness is
// filtered on a thread of its own while the caller reads the next block, so a pass costs about
// the loudness filter's time and not the sum of all three.
class LevelMeter {
public:
    struct Wanted {
        bool loudness = true;
        bool truePeak = false; // slow: libebur128 oversamples four times
        bool tempo = true;
    };

    // The detector needs a stretch of steady beat, not a whole song: of a long loop only the
    // middle kTempoSeconds are fed to it (a loop keeps its tempo; the middle avoids a count-in
    // or a fade). `expectedFrames` places that stretch; 0 when unknown (then the first).
    static constexpr int kTempoSeconds = 120;
    // A loop shorter than this is given to the detector repeated, as the pedal plays it, until
    // it is this long: two seconds of a beat are too few for it to count.
    static constexpr int kTempoMinSeconds = 20;

    LevelMeter(int sampleRate, Wanted wanted, qint64 expectedFrames = 0);
    ~LevelMeter();
    LevelMeter(const LevelMeter&) = delete;
    LevelMeter& operator=(const LevelMeter&) = delete;

    // False when the sample rate cannot be measured (libebur128 refuses it).
    bool isValid() const;
    void add(const float* mono, size_t count);
    // Ends the measurement; call once.
    LoopLevels finish();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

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

// Peak, loudness and tempo of a pedal loop (LOOPER.WAV) on the volume. The file is opened as
// VolumeFile opens files there (a plain single-link file, never through a link) and read in
// blocks from the data offset its WAVE header states; the header's sizes are bounded by the
// file's real length.
Result analyseLoop(const QString& loopPath, const Progress& progress = {});

// Loudness and true peak (no tempo) of any source the converter reads, mixed down to mono as the
// conversion mixes it: the first pass of a normalising import. The source is rewound, so the
// conversion can decode it again from its first frame.
Result measureSource(AudioSource& source, const Progress& progress = {});

// The gain (dB) that brings a loop of `levels` to `targetLufs` without its true peak going over
// kMaxTruePeakDbtp: the smaller of the two. 0 for a silent source (nothing to bring up).
inline constexpr double kMaxTruePeakDbtp = -1.0;
double normalizingGainDb(const LoopLevels& levels, double targetLufs);

// A level as text, one decimal, "-inf" for silence (never "nan" nor "-0.0").
QString levelText(double db);
// A tempo as text, one decimal; empty when there is none.
QString tempoText(const std::optional<double>& bpm);

} // namespace LoopAnalysis
