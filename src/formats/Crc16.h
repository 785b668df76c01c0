#pragma once

#include <QByteArray>
#include <array>
#include <cstdint>

// CRC-16/XMODEM, the checksum the pedal computes over the payload it received: polynomial
// 0x1021, initial value 0, most significant bit first, no reflection, no final XOR. The check
// value over "123456789" is 0x31C3; an empty input gives 0.
namespace Crc16 {

// Entry i is the CRC contribution of the byte i in the high half of the running value.
constexpr std::array<std::uint16_t, 256> makeTable()
{
    std::array<std::uint16_t, 256> table {};
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t crc = static_cast<std::uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>((crc & 0x8000u) ? (crc << 1) ^ 0x1021u : crc << 1);
        table[i] = crc;
    }
    return table;
}

inline constexpr std::array<std::uint16_t, 256> kTable = makeTable();

inline std::uint16_t update(std::uint16_t crc, const char* data, qsizetype size)
{
    for (qsizetype i = 0; i < size; ++i) {
        const auto index = static_cast<std::uint8_t>((crc >> 8) ^ static_cast<std::uint8_t>(data[i]));
        crc = static_cast<std::uint16_t>((crc << 8) ^ kTable[index]);
    }
    return crc;
}

inline std::uint16_t xmodem(const QByteArray& bytes)
{
    return update(0, bytes.constData(), bytes.size());
}

static_assert(kTable[1] == 0x1021 && kTable[255] == 0x1EF0);

} // namespace Crc16
