/*
 * Rounds audio bytes up to whole blocks and fills the map from that count.
 */
#include "BlockMap.h"

namespace BlockMap {

std::uint32_t blockCount(std::uint32_t audioBytes)
{
    // Testing the remainder, with nothing added beforehand, cannot overflow; 12,289 bytes give 1 +
    // 1 = 2.
    return audioBytes / kBlockSize + (audioBytes % kBlockSize != 0 ? 1 : 0);
}

QByteArray forAudioBytes(std::uint32_t audioBytes)
{
    return QByteArray(static_cast<qsizetype>(blockCount(audioBytes)), '\x01');
}

} // namespace BlockMap
