#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>

// The bank's 51-byte track record (the ".INF" file), packed little-endian:
//   0  pos[5]             "0:" + row number, NUL filled
//   5  totaltime u32      bytes of audio data in LOOPER.WAV
//   9  saveflag u8
//   10 starttime_overdub u32
//   14 overdub_num u32
//   18 stopmodel u8
//   19 name[32]           UTF-8, NUL terminated when shorter than 32 bytes
// The pedal reads and writes these files too: fields we do not interpret are carried as read.
class TrackRecord {
public:
    static constexpr std::size_t kSize = 51;
    static constexpr std::size_t kPosOffset = 0;
    static constexpr std::size_t kPosSize = 5;
    static constexpr std::size_t kTotalTimeOffset = 5;
    static constexpr std::size_t kSaveFlagOffset = 9;
    static constexpr std::size_t kStartTimeOverdubOffset = 10;
    static constexpr std::size_t kOverdubNumOffset = 14;
    static constexpr std::size_t kStopModelOffset = 18;
    static constexpr std::size_t kNameOffset = 19;
    static constexpr std::size_t kNameSize = 32;

    TrackRecord() { infor.fill(0); }

    // The record as the pedal stores it; all zero until a file is read.
    std::array<std::uint8_t, kSize> infor {};

    // First 51 bytes of a file's content; a shorter content leaves the rest zero.
    static TrackRecord fromBytes(const QByteArray& bytes);
    // Reads "<bank>/<code>.INF"; none when it does not exist, is not a plain file of the volume
    // (VolumeFile: a link, a FIFO, a file with other hard links) or cannot be read. Reads at
    // most 51 bytes.
    static std::optional<TrackRecord> readFile(const QString& path);

    QByteArray toBytes() const;

    std::uint32_t totaltime() const;
    std::uint8_t saveflag() const { return infor[kSaveFlagOffset]; }
    std::uint32_t starttimeOverdub() const;
    std::uint32_t overdubNum() const;
    std::uint8_t stopmodel() const { return infor[kStopModelOffset]; }
    QByteArray pos() const;
    QByteArray nameBytes() const; // up to the first NUL, or all 32 bytes

    // The name as text; none when its bytes are not valid UTF-8.
    std::optional<QString> name() const;

    // The record an import writes: row 0..10, audio data size, imported file's base name
    // (shortened at a UTF-8 character boundary to at most 32 bytes).
    static TrackRecord forImport(int row, std::uint32_t audioBytes, const QString& baseName);

    // A rename: the UTF-8 bytes of the new name at the start of the name field, a NUL after
    // them when shorter than 32 bytes; the bytes after that NUL keep their old values.
    // Longer names are cut at a character boundary to 32 bytes.
    void setName(const QString& name);

    // UTF-8 of `text`, cut to at most maxBytes without splitting a character.
    static QByteArray utf8Prefix(const QString& text, std::size_t maxBytes);
};
