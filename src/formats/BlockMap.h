#pragma once

#include <QByteArray>
#include <cstdint>

// The bank's block map ("SYS.SYS"): one byte 0x01 for every 12,288-byte block of audio data in
// LOOPER.WAV, the last block counted even when partly filled. The pedal reads its length as the
// loop's length in blocks, so it is always written from the record's totaltime.
namespace BlockMap {

// Audio data bytes per block.
inline constexpr std::uint32_t kBlockSize = 12288;

// Number of blocks for `audioBytes` bytes of audio data: the size of SYS.SYS.
std::uint32_t blockCount(std::uint32_t audioBytes);
// The file's content for `audioBytes` bytes of audio data.
QByteArray forAudioBytes(std::uint32_t audioBytes);

} // namespace BlockMap
