// The track record reader: any bytes a pedal (or a damaged volume) leaves in a bank's .INF file.
#include "FuzzSupport.h"
#include "formats/BlockMap.h"
#include "formats/TrackRecord.h"

#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::quiet();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using fuzzsupport::check;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const TrackRecord r = TrackRecord::fromBytes(bytes);

    // The record keeps the first 51 bytes as read and zero after a short file.
    const QByteArray out = r.toBytes();
    check(out.size() == static_cast<qsizetype>(TrackRecord::kSize), "record is 51 bytes");
    const qsizetype kept = std::min<qsizetype>(bytes.size(), out.size());
    check(out.left(kept) == bytes.left(kept), "record keeps the bytes read");
    check(out.mid(kept).count('\0') == out.size() - kept, "short record is zero filled");

    check(r.nameBytes().size() <= static_cast<qsizetype>(TrackRecord::kNameSize), "name within 32 bytes");
    check(r.pos().size() == static_cast<qsizetype>(TrackRecord::kPosSize), "pos is 5 bytes");
    (void)r.saveflag();
    (void)r.stopmodel();
    (void)r.starttimeOverdub();
    (void)r.overdubNum();

    const std::uint32_t total = r.totaltime();
    const std::uint32_t blocks = BlockMap::blockCount(total);
    check(static_cast<std::uint64_t>(blocks) * BlockMap::kBlockSize >= total, "block map covers the audio");
    check(blocks == 0 || static_cast<std::uint64_t>(blocks - 1) * BlockMap::kBlockSize < total,
        "block map has no spare block");
    if (total < (1u << 24))
        check(BlockMap::forAudioBytes(total).size() == static_cast<qsizetype>(blocks), "block map size");

    // Renaming a track to the name it shows changes nothing on the pedal.
    if (const std::optional<QString> name = r.name()) {
        TrackRecord renamed = r;
        renamed.setName(*name);
        check(renamed.toBytes() == out, "renaming to the shown name keeps the record");
    }

    // Whatever text names an imported file, its record holds a valid UTF-8 prefix of it.
    const QString text = QString::fromUtf8(bytes);
    const QByteArray prefix = TrackRecord::utf8Prefix(text, TrackRecord::kNameSize);
    check(prefix.size() <= static_cast<qsizetype>(TrackRecord::kNameSize), "prefix within 32 bytes");
    check(text.toUtf8().startsWith(prefix), "prefix of the name");
    const int row = size > 0 ? data[0] % 11 : 0;
    const TrackRecord imported = TrackRecord::forImport(row, total, text);
    const std::optional<QString> importedName = imported.name();
    check(importedName.has_value(), "an imported name is valid UTF-8");
    check(importedName->toUtf8() == prefix.left(importedName->toUtf8().size()), "imported name is the prefix");
    check(imported.totaltime() == total, "imported size");

    // The file reader sees the same record as the byte reader (a sample of the inputs, to keep
    // the pace up).
    if (size % 8 == 0) {
        const QString path = fuzzsupport::scratchDir() + QStringLiteral("/BANK0.INF");
        check(fuzzsupport::writeFile(path, bytes), "scratch write");
        const std::optional<TrackRecord> read = TrackRecord::readFile(path);
        check(read && read->toBytes() == out, "file reader agrees with the byte reader");
    }
    return 0;
}
