#pragma once

#include <QString>
#include <optional>

// How long a loop on the pedal's volume plays. A loop in the pedal's own format is timed from
// its 44-byte header, with no decoder: the bank scan runs for every listing, and a program that
// only lists and renames banks need not load one. Any other file is timed by the decoder a
// program sets up at its start (MusicTools::loopSeconds in the window; brumoctl's modules set
// theirs, the bank commands' module one that loads the audio module); without it such a loop
// is of unknown length (0 seconds).
namespace LoopLength {

using Timer = double (*)(const QString& loopPath);
void setDecoderTimer(Timer timer);
Timer decoderTimer();

// Frames of a loop in the pedal's format whose header is true to the file, opened as the
// volume's files are (no link, a plain single-link file); none for anything else.
std::optional<qint64> pedalFrames(const QString& loopPath);

// Seconds of the loop at `loopPath`: from its header when it is in the pedal's format, else
// from the decoder; 0 when neither can tell.
double seconds(const QString& loopPath);

} // namespace LoopLength
