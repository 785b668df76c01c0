#pragma once

#include <QtGlobal>
#include <optional>
#include <sndfile.h>

// What the inspection reads from a file libsndfile has opened, however it was opened (a path,
// a descriptor, or memory through virtual I/O).
namespace AudioInspection {

struct Facts {
    double seconds = 0.0; // 0 when there is no estimate
    std::optional<quint64> dataBytes; // audio data bytes; none when unknown
    int sampleRate = 0;
    int bitsPerChannel = 0; // 0 for compressed encodings
    int channels = 0;
};

Facts of(SNDFILE* file, const SF_INFO& info);

// Bits of one stored sample of one channel; 0 for encodings without a fixed sample width.
int storedBits(const SF_INFO& info);

// A RIFF/WAVE file (libsndfile's SF_FORMAT_* `format`) of signed 32-bit little-endian integer
// PCM: the only encoding the pedal plays.
bool isIntegerPcm32Wave(int format);

} // namespace AudioInspection
