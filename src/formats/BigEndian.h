#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// The pedal's own files are little-endian (LittleEndian.h); the AIFF containers an import may
// be handed state their sizes big-endian. Read byte by byte, independent of the host.
namespace be {

inline std::uint32_t getU32(std::span<const std::uint8_t> in, std::size_t offset)
{
    return (static_cast<std::uint32_t>(in[offset]) << 24) | (static_cast<std::uint32_t>(in[offset + 1]) << 16)
        | (static_cast<std::uint32_t>(in[offset + 2]) << 8) | static_cast<std::uint32_t>(in[offset + 3]);
}

} // namespace be
