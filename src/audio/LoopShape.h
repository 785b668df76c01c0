#pragma once

#include "AudioConverter.h"
#include "TimeStretch.h"

#include <QString>
#include <cmath>
#include <cstddef>
#include <memory>
#include <optional>

class AudioSource;

// Shaping a loop before it is imported: which frames of a source it takes (a selection whose
// handles land on rising zero crossings), how long it is in bars, and the tempo it is stretched
// to. The window's editor and `brumoctl import` both work through this; what it settles is an
// AudioConverter::Shape, which the conversion streams.
//
// Positions are frame boundaries at the source's rate: a selection [start, end) holds frames
// start..end-1, and a loop played end-to-start goes from frame end-1 straight to frame start.
// A rising zero crossing is the boundary p with mix(p-1) < 0 <= mix(p), mix being the mean of
// the channels (as the conversion mixes them): a selection from one crossing to another meets
// itself with no step beyond the signal's own.
namespace LoopShape {

// A moved handle looks this far either side for a crossing.
inline constexpr double kSnapSeconds = 0.010;
inline constexpr double kMaxFadeSeconds = 0.050;
inline constexpr int kDefaultBeatsPerBar = 4;
// A stretch further than this either way is no longer the same loop, and Rubber Band's quality
// falls away long before.
inline constexpr double kMaxStretch = 4.0;

// Where a handle put at `handle` lands, from the mono mix `mono` whose first sample is frame
// `first` (count samples): the nearest rising zero crossing within `reach` frames (the earlier
// of two as near); without one, the frame of least absolute value within reach (the nearest of
// those). Positions outside the samples given are not considered; with no sample in reach, the
// handle stays.
qint64 snapInWindow(const float* mono, qint64 first, size_t count, qint64 handle, qint64 reach);

// Seconds from "75.5" or "1:15.500" (minutes, then seconds below 60), surrounding blanks
// allowed; none for anything else. The editor's time boxes and `brumoctl import` read times so.
std::optional<double> parseTime(const QString& text);

// Frames of `bars` bars of `beatsPerBar` beats at `bpm` at `sampleRate`, rounded to the nearest.
qint64 barFrames(double bpm, int beatsPerBar, double bars, int sampleRate);

// A valid tempo: a finite number above zero.
inline bool isTempo(double bpm)
{
    return std::isfinite(bpm) && bpm > 0.0;
}

enum class Failure { None, Unreadable, OutOfFile, EndBeforeStart, NoTempo, NoBars, BadFade, TooLong, StretchTooFar };
struct Error {
    Failure code = Failure::None;
    QString text; // for a person
};

// A selection of a source file, for the editor and the command line. It owns the source it
// reads its snapping windows from (short reads around a handle, never the whole file).
class Selection {
public:
    // Opens `path`; none, with the reason, when it is no audio the conversion takes.
    static std::optional<Selection> open(const QString& path, Error* error = nullptr);
    Selection(Selection&&) noexcept;
    Selection& operator=(Selection&&) noexcept;
    ~Selection();

    int sampleRate() const;
    qint64 sourceFrames() const;
    qint64 start() const { return m_start; }
    qint64 end() const { return m_end; }

    // Snapping on (the default) or off; off, a handle stays where it is put.
    void setSnap(bool on) { m_snap = on; }
    bool snap() const { return m_snap; }

    // Moves a handle to `frame` (snapped when snapping is on). Refused (OutOfFile) beyond the
    // source; the order of the two handles is checked by shape().
    bool moveStart(qint64 frame, Error* error = nullptr);
    bool moveEnd(qint64 frame, Error* error = nullptr);
    // The end at `bars` bars of `beatsPerBar` beats at `bpm` after the start, then snapped.
    bool fitToBars(double bpm, int beatsPerBar, double bars, Error* error = nullptr);

    // 0 (off) to kMaxFadeSeconds.
    bool setFadeSeconds(double seconds, Error* error = nullptr);
    double fadeSeconds() const { return m_fadeSeconds; }

    // A stretch from `sourceBpm` to `targetBpm` with the pitch kept, at most kMaxStretch times
    // either way (StretchTooFar); clearStretch() restores the selection's own duration.
    bool setStretch(double sourceBpm, double targetBpm, Error* error = nullptr);
    void clearStretch() { m_timeRatio = 1.0; }
    double timeRatio() const { return m_timeRatio; }
    void setEngine(TimeStretch::Engine engine) { m_engine = engine; }

    // The shape to convert, checked: the end after the start, and the result no longer than the
    // pedal's 21 minutes (from the selection's length and the stretch, before any work).
    std::optional<AudioConverter::Shape> shape(Error* error = nullptr) const;

    // The source's tempo as TempoEstimate hears it over the whole source; none without a beat.
    std::optional<double> detectTempo(Error* error = nullptr);

private:
    explicit Selection(std::unique_ptr<AudioSource> source);
    std::optional<qint64> snapped(qint64 frame, Error* error);

    std::unique_ptr<AudioSource> m_source;
    qint64 m_start = 0;
    qint64 m_end = 0;
    bool m_snap = true;
    double m_fadeSeconds = 0.0;
    double m_timeRatio = 1.0;
    TimeStretch::Engine m_engine = TimeStretch::Engine::Finer;
};

} // namespace LoopShape
