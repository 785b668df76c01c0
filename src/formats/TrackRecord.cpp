/*
 * Keeps a track record as its raw 51 bytes and decodes fields when asked, so bytes it does not
 * interpret survive a read, a rename and a write. readFile() fills the array through fromBytes(),
 * forImport() builds a fresh one, and toBytes() returns it for storing. Both ways of writing a
 * name go through utf8Prefix(), which keeps it within the 32-byte field.
 */
#include "TrackRecord.h"

#include "LittleEndian.h"
#include "platform/VolumeFile.h"

#include <QFile>
#include <QStringDecoder>
#include <algorithm>

TrackRecord TrackRecord::fromBytes(const QByteArray& bytes)
{
    TrackRecord r;
    const auto n = std::min<qsizetype>(bytes.size(), static_cast<qsizetype>(kSize));
    std::copy_n(reinterpret_cast<const std::uint8_t*>(bytes.constData()), n, r.infor.begin());
    return r;
}

std::optional<TrackRecord> TrackRecord::readFile(const QString& path)
{
    QFile f;
    if (!VolumeFile::openFile(f, path, QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = f.read(static_cast<qint64>(kSize));
    // An empty read is a failure only if the file reports an error; an empty file gives an
    // all-zero record.
    if (bytes.isEmpty() && f.error() != QFileDevice::NoError)
        return std::nullopt;
    return fromBytes(bytes);
}

QByteArray TrackRecord::toBytes() const
{
    return QByteArray(reinterpret_cast<const char*>(infor.data()), static_cast<qsizetype>(kSize));
}

std::uint32_t TrackRecord::totaltime() const
{
    return le::getU32(infor, kTotalTimeOffset);
}

std::uint32_t TrackRecord::starttimeOverdub() const
{
    return le::getU32(infor, kStartTimeOverdubOffset);
}

std::uint32_t TrackRecord::overdubNum() const
{
    return le::getU32(infor, kOverdubNumOffset);
}

QByteArray TrackRecord::pos() const
{
    return QByteArray(reinterpret_cast<const char*>(infor.data() + kPosOffset), static_cast<qsizetype>(kPosSize));
}

QByteArray TrackRecord::nameBytes() const
{
    const auto* begin = infor.data() + kNameOffset;
    // Without a NUL, find returns the end of the field, so a full 32-byte name comes back whole.
    const auto* end = std::find(begin, begin + kNameSize, std::uint8_t { 0 });
    return QByteArray(reinterpret_cast<const char*>(begin), end - begin);
}

std::optional<QString> TrackRecord::name() const
{
    const QByteArray bytes = nameBytes();
    // ConvertInitialBom: a name that starts with U+FEFF keeps it, so what is shown is what is stored.
    QStringDecoder decoder(
        QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    // Decoding happens as the result is converted to QString, so hasError() means something only
    // after this line.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QByteArray TrackRecord::utf8Prefix(const QString& text, std::size_t maxBytes)
{
    QByteArray utf8 = text.toUtf8();
    if (static_cast<std::size_t>(utf8.size()) <= maxBytes)
        return utf8;
    // The text is longer than maxBytes here, so utf8[cut] exists. With 31 ASCII letters and "é",
    // byte 32 is the second half of "é"; the cut moves to 31 and drops the whole character.
    auto cut = static_cast<qsizetype>(maxBytes);
    // Step back over continuation bytes (10xxxxxx) so the cut lands on a character start.
    while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80)
        --cut;
    utf8.truncate(cut);
    return utf8;
}

TrackRecord TrackRecord::forImport(int row, std::uint32_t audioBytes, const QString& baseName)
{
    TrackRecord r;
    r.infor[0] = '0';
    r.infor[1] = ':';
    if (row >= 10) {
        const QByteArray digits = QByteArray::number(row);
        // Stops before the last byte of the field, which stays NUL: row 10 gives "0:10" and one
        // NUL.
        for (qsizetype i = 0; i < digits.size() && 2 + i < static_cast<qsizetype>(kPosSize) - 1; ++i)
            r.infor[2 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(digits[i]);
    } else if (row >= 0) {
        r.infor[2] = static_cast<std::uint8_t>('0' + row);
    }
    le::putU32(r.infor, kTotalTimeOffset, audioBytes);
    r.infor[kSaveFlagOffset] = 1;
    le::putU32(r.infor, kStartTimeOverdubOffset, 0);
    le::putU32(r.infor, kOverdubNumOffset, 0);
    r.infor[kStopModelOffset] = 1;
    const QByteArray name = utf8Prefix(baseName, kNameSize);
    // The record starts zeroed, so a shorter name is already NUL terminated.
    std::copy(name.begin(), name.end(), r.infor.begin() + kNameOffset);
    return r;
}

void TrackRecord::setName(const QString& name)
{
    const QByteArray bytes = utf8Prefix(name, kNameSize);
    std::copy(bytes.begin(), bytes.end(), infor.begin() + kNameOffset);
    // The old tail stays behind the NUL, where nameBytes() does not look: "Groove" renamed "Jam"
    // holds "Jam", a NUL, then "ve". A 32-byte name gets no NUL, as one would land past the
    // record's end.
    if (static_cast<std::size_t>(bytes.size()) < kNameSize)
        infor[kNameOffset + static_cast<std::size_t>(bytes.size())] = 0;
}
