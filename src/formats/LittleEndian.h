#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Byte layouts of the pedal's files are little-endian and packed; these build and read them
// byte by byte, independent of the host's order and alignment.
namespace le {

inline void putU32(std::span<std::uint8_t> out, std::size_t offset, std::uint32_t v)
{
    out[offset + 0] = static_cast<std::uint8_t>(v & 0xFFu);
    out[offset + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFFu);
    out[offset + 2] = static_cast<std::uint8_t>((v >> 16) & 0xFFu);
    out[offset + 3] = static_cast<std::uint8_t>((v >> 24) & 0xFFu);
}

inline std::uint32_t getU32(std::span<const std::uint8_t> in, std::size_t offset)
{
    return static_cast<std::uint32_t>(in[offset]) | (static_cast<std::uint32_t>(in[offset + 1]) << 8)
        | (static_cast<std::uint32_t>(in[offset + 2]) << 16) | (static_cast<std::uint32_t>(in[offset + 3]) << 24);
}

inline void putU16(std::span<std::uint8_t> out, std::size_t offset, std::uint16_t v)
{
    out[offset + 0] = static_cast<std::uint8_t>(v & 0xFFu);
    out[offset + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFFu);
}

inline std::uint16_t getU16(std::span<const std::uint8_t> in, std::size_t offset)
{
    return static_cast<std::uint16_t>(in[offset] | (in[offset + 1] << 8));
}

} // namespace le
