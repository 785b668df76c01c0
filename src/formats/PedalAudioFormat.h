#pragma once

#include <QtGlobal>
#include <cstdint>

// The one audio format the pedal plays and records: mono 32-bit signed integer PCM at
// 44,100 Hz in a canonical 44-byte RIFF/WAVE header (LOOPER.WAV). Every check, conversion and
// generated loop takes its numbers from here.
namespace PedalAudioFormat {

inline constexpr int kSampleRate = 44100;
inline constexpr int kChannels = 1;
inline constexpr int kBitsPerSample = 32;
inline constexpr int kBytesPerFrame = kChannels * kBitsPerSample / 8;
inline constexpr qint64 kHeaderBytes = 44;
// The largest data chunk whose RIFF size still fits in 32 bits, in whole frames.
// The longest loop the pedal plays: 1,260 seconds (21 minutes), 222,264,000 bytes of data.
inline constexpr qint64 kMaxLoopDataBytes = 222'264'000;
inline constexpr qint64 kWaveMaxDataBytes = (0xFFFFFFFFll - 36) / kBytesPerFrame * kBytesPerFrame;

// One sample of full scale +-1.0 as the pedal stores it (+-2^31): values beyond either end are
// clipped rather than wrapped, and NaN becomes silence. Rounds half away from zero. Written as
// selects rather than branches: it runs once per sample of every conversion.
inline std::int32_t toSample(double v)
{
    double s = v * 2147483648.0;
    s = s == s ? s : 0.0;
    s = s < 2147483647.0 ? s : 2147483647.0;
    s = s > -2147483648.0 ? s : -2147483648.0;
    return static_cast<std::int32_t>(s + (s < 0.0 ? -0.5 : 0.5));
}

} // namespace PedalAudioFormat
