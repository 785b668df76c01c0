#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

// How the bank scan harness reads a volume out of its input, and how the corpus maker writes
// one: a sequence of entries, each
//   u8 what   (low nibble: folder 0..10 = BANK0..BANK10, 11 = "bank3", 12 = "BANK03",
//              13 = "BANK11", 14/15 = BANK0 again; high nibble: the kind below)
//   u16 length (little-endian), then that many bytes of content.
namespace bankscaninput {

enum Kind : std::uint8_t {
    Record = 0, // <folder>/<code>.INF with the content
    Loop = 1, // <folder>/LOOPER.WAV with the content
    BlockMapFile = 2, // <folder>/SYS.SYS with the content
    FolderIsFile = 3, // the bank folder itself is a regular file
    LoopIsFolder = 4, // LOOPER.WAV is a folder
    RecordIsFolder = 5, // the record is a folder
    FolderIsLink = 6, // the bank folder is a symlink to BANK<first content byte % 11>
    LoopIsLink = 7, // LOOPER.WAV is a symlink to the record file of the same bank
};

struct Entry {
    std::uint8_t what = 0;
    QByteArray content;
    int folder() const { return what & 0x0F; }
    int kind() const { return (what >> 4) % 8; }
};

inline QString folderName(int folder)
{
    switch (folder) {
    case 11:
        return QStringLiteral("bank3");
    case 12:
        return QStringLiteral("BANK03");
    case 13:
        return QStringLiteral("BANK11");
    case 14:
    case 15:
        return QStringLiteral("BANK0");
    default:
        return QStringLiteral("BANK%1").arg(folder);
    }
}

inline std::vector<Entry> parse(const std::uint8_t* data, std::size_t size)
{
    std::vector<Entry> entries;
    std::size_t at = 0;
    while (at + 3 <= size && entries.size() < 64) {
        Entry e;
        e.what = data[at];
        std::size_t len = static_cast<std::size_t>(data[at + 1]) | (static_cast<std::size_t>(data[at + 2]) << 8);
        at += 3;
        len = std::min(len, size - at);
        e.content = QByteArray(reinterpret_cast<const char*>(data + at), static_cast<qsizetype>(len));
        at += len;
        entries.push_back(std::move(e));
    }
    return entries;
}

inline QByteArray serialize(const std::vector<Entry>& entries)
{
    QByteArray out;
    for (const Entry& e : entries) {
        out.append(static_cast<char>(e.what));
        out.append(static_cast<char>(e.content.size() & 0xFF));
        out.append(static_cast<char>((e.content.size() >> 8) & 0xFF));
        out.append(e.content);
    }
    return out;
}

} // namespace bankscaninput
