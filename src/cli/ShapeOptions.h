#pragma once

#include "audio/AudioConverter.h"
#include "audio/TimeStretch.h"

#include <QStringList>
#include <optional>

namespace cli {

// import's options that shape the loop before it goes to the pedal (LoopShape): the part of the
// file it takes, its length in bars and the tempo it is stretched to.
struct ShapeRequest {
    std::optional<double> startSeconds; // --start S
    std::optional<double> endSeconds; // --end E
    std::optional<int> bars; // --bars N
    std::optional<int> beatsPerBar; // --beats-per-bar B
    std::optional<double> tempo; // --tempo BPM: the source's tempo
    std::optional<double> stretchTo; // --stretch-to BPM
    std::optional<double> fadeMs; // --fade MS
    bool snap = true; // --snap / --no-snap
    std::optional<TimeStretch::Engine> engine; // --engine finer|faster
    bool any() const;
};

// The options' help lines, for `brumoctl --help`.
QString shapeOptionsHelp();

// Takes the shaping options out of `args`, wherever they stand (also as --option=VALUE). A usage
// message and false when a value is missing or is not what its option takes (a time as seconds
// or mm:ss.fff; a tempo a finite number above zero; bars and beats whole numbers from 1).
bool takeShapeOptions(QStringList& args, ShapeRequest& request);

// What the request makes of `file`: its selection snapped, fitted and stretched, and checked
// against the file and the pedal's 21 minutes. None, with the message printed, when it cannot
// be: `exitCode` is Usage for a value the file refuses (beyond its end, an end before the start,
// a loop too long, no tempo to fit or stretch from) and Failed when the file cannot be read.
std::optional<AudioConverter::Shape> settleShape(const ShapeRequest& request, const QString& file, int& exitCode);

} // namespace cli
