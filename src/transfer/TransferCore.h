#pragma once

#include "audio/AudioConverter.h"
#include "audio/WaveformPeaks.h"
#include "device/BankWork.h"
#include "device/BankWriter.h"
#include "device/BrumoModel.h"
#include "formats/PedalAudioFormat.h"

#include <QString>
#include <functional>
#include <optional>
#include <utility>

class AudioSource;

// The work of an import into a bank and of an export of a bank's loop, without any dialog:
// the checks, the conversion, the staged bank write (under the bank's lock, with its commit
// note), progress and cancellation, and the precise cause of a failure. The window's
// TrackTransfer runs it on a background thread behind its panels and popover; brumoctl calls
// it directly and words its own messages.
namespace TransferCore {

// Why an import or export failed (BankWork's kinds, which the library's work shares): the
// import reports NotARegularFile, NotAudio, ReadFailed, TooLarge, BankBusy, NoSpace,
// WriteFailed, Stopped; the export NotARegularFile, NoLoop, ReadFailed, WriteFailed, Stopped.
using Failure = BankWork::Failure;

// What a normalising import reached. The gain that would bring the loop to its target can be
// more than its true peak allows (sparse loud clicks over a quiet bed): then it stops short,
// and the user is told the level reached and why, never that the target was met.
struct Normalised {
    double targetLufs = 0.0;
    double reachedLufs = 0.0; // -inf: the file is silent and was left as it was
    bool peakLimited = false; // the true-peak ceiling held the gain below the target's
};

// "Normalised to −14 LUFS." / "Normalised to −21.1 LUFS, short of −14 LUFS: its peaks limit
// the gain." / "Not normalised: it is silent."
QString normalisedText(const Normalised& n);
// A loudness as the user reads it: "−21.1 LUFS", "−14 LUFS" (at most one decimal, a true
// minus sign).
QString lufsText(double lufs);

struct Result {
    Result() = default;
    Result(Failure f, QString why)
        : failure(f)
        , cause(std::move(why))
    {
    }

    Failure failure = Failure::None;
    // One line for a person: what went wrong, with the file or bank it concerns.
    QString cause;
    // A normalising import's outcome; none without normalising.
    std::optional<Normalised> normalised = std::nullopt;
    // A converted import: the new loop's overview, summarised as the converter wrote it, and
    // the stamp its file had once complete, for the window's overview cache
    // (WaveformPeakCache::seed), so it is not read again to be drawn. Null otherwise.
    std::shared_ptr<const WaveformSummary> peaks;
    WaveformFileStamp stamp;
    bool ok() const { return failure == Failure::None; }
};

// Fraction done, 0..1; answering false stops the work (Failure::Stopped) with nothing left
// behind. Called on the thread that runs the work.
using Progress = std::function<bool(double)>;

struct ImportOptions {
    Progress progress;
    BankWriter::StepHook writerHook; // tests
    BankWriter::FreeSpaceQuery freeSpace; // tests; empty: the volume's own answer
    // Normalise: a first pass measures the file's loudness and true peak, and the conversion
    // applies the one gain that brings it to this many LUFS without its true peak going over
    // -1 dBTP. The file is then always converted, unless the gain comes out as none at all (a
    // silent file). None: the loop keeps its level.
    std::optional<double> normalizeLufs;
    // Only this part of the source, faded and stretched as it says (LoopShape settles it): the
    // loop is then always converted, and a normalising import measures the selection alone.
    // None: the whole file.
    std::optional<AudioConverter::Shape> shape;
};

// The targets a normalising import accepts, in LUFS.
inline constexpr double kMinNormalizeLufs = -60.0;
inline constexpr double kMaxNormalizeLufs = 0.0;

// Why `source` is no audio we take, in words fit for a person: a sample rate out of range is
// said as such; the decoder's own reasons ("possibly a pipe?") stay in the log.
QString notAudioCause(const QString& source);

// Imports `source` into `bank`, shown at table row `row` (the record's pos).
Result importFile(const QString& source, const BrumoModel& bank, int row, const ImportOptions& options = {});
// The same from a source already open: every check reads its facts, and the loop is copied or
// converted from its descriptor, so the file is opened once whatever becomes of its name
// meanwhile. The source is used up.
Result importFile(AudioSource& source, const BrumoModel& bank, int row, const ImportOptions& options = {});

// Copies the bank's LOOPER.WAV to `target`, replacing a regular file there only once the
// copy is complete (through a link, the file it names).
Result exportLoop(const BrumoModel& bank, const QString& target, const Progress& progress = {});

// The pedal plays loops of at most 1,260 seconds: 222,264,000 bytes of audio data.
inline constexpr qint64 kMaxAudioBytes = PedalAudioFormat::kMaxLoopDataBytes;
inline bool fitsOnPedal(qint64 audioBytes)
{
    return audioBytes < kMaxAudioBytes + 1;
}

} // namespace TransferCore
