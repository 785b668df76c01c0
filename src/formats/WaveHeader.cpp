/*
 * Reads the RIFF chunks at the start of a WAV file into a Fields value, judges whether those
 * fields match the pedal's format, and builds such a header from scratch. Reading and judging are
 * split: parse() accepts what carries the RIFF and WAVE marks and leaves gaps at their defaults,
 * and pedalFormatProblem() turns a gap or a mismatch into text. isTruePedalFile() chains
 * readFile() and that check. A header from pedalHeader() passes it when exactly the stated number
 * of data bytes follows.
 */
#include "WaveHeader.h"

#include "LittleEndian.h"
#include "PedalAudioFormat.h"
#include "platform/LocalPath.h"

#include <QFile>
#include <cstring>
#include <span>

namespace WaveHeader {

namespace {

    constexpr std::uint32_t kPedalRate = PedalAudioFormat::kSampleRate;
    constexpr std::uint16_t kPedalBits = PedalAudioFormat::kBitsPerSample;
    constexpr std::uint16_t kPedalBlockAlign = PedalAudioFormat::kBytesPerFrame;
    constexpr qint64 kPedalHeader = PedalAudioFormat::kHeaderBytes;

    std::span<const std::uint8_t> bytes(const QByteArray& b)
    {
        return { reinterpret_cast<const std::uint8_t*>(b.constData()), static_cast<std::size_t>(b.size()) };
    }

} // namespace

std::optional<Fields> parse(const QByteArray& head, qint64 fileSize)
{
    // The length test comes first: twelve bytes hold "RIFF", the size and "WAVE", so the read at
    // offset 4 below stays inside the buffer.
    if (head.size() < 12 || !head.startsWith("RIFF") || head.mid(8, 4) != "WAVE")
        return std::nullopt;
    const auto b = bytes(head);
    Fields f;
    f.fileSize = fileSize;
    f.riffSize = le::getU32(b, 4);
    qint64 at = 12;
    const qint64 end = head.size();
    // Ends once both chunks are found or fewer than 8 bytes remain for a chunk header. The first
    // chunk of each kind counts, and the two may come in either order.
    while (at + 8 <= end && (f.fmtOffset < 0 || f.dataOffset < 0)) {
        const QByteArray id = head.mid(at, 4);
        const std::uint32_t size = le::getU32(b, static_cast<std::size_t>(at + 4));
        if (id == "fmt " && f.fmtOffset < 0) {
            f.fmtOffset = at;
            f.fmtSize = size;
            // A format chunk that is too short, or cut off by the end of `head`, still gets its
            // offset and size, but the fields below stay zero.
            if (size >= 16 && at + 8 + 16 <= end) {
                const auto p = static_cast<std::size_t>(at + 8);
                f.formatTag = le::getU16(b, p);
                f.channels = le::getU16(b, p + 2);
                f.sampleRate = le::getU32(b, p + 4);
                f.byteRate = le::getU32(b, p + 8);
                f.blockAlign = le::getU16(b, p + 12);
                f.bitsPerSample = le::getU16(b, p + 14);
            }
        } else if (id == "data" && f.dataOffset < 0) {
            // Only the chunk header has to lie within `head`; the audio itself may run far past
            // it.
            f.dataOffset = at + 8;
            f.dataSize = size;
        }
        // Chunks are padded to an even length; sizes are 32 bits, so this cannot overflow.
        at += 8 + static_cast<qint64>(size) + (size & 1u);
    }
    return f;
}

std::optional<Fields> readFile(const QString& path)
{
    QFile file;
    if (!LocalPath::openFile(file, path, QIODevice::ReadOnly))
        return std::nullopt;
    const qint64 size = file.size();
    return parse(file.read(kHeadBytes), size);
}

QString pedalFormatProblem(const Fields& f)
{
    // A 16-byte format chunk at 12 ends at 36. With 8 bytes of chunk header the data can then
    // start at 44 only if no other chunk lies between, which the dataOffset test below settles.
    if (f.fmtOffset != 12 || f.fmtSize != 16)
        return QStringLiteral("the format chunk is not the 16-byte one right after the RIFF header");
    if (f.formatTag != 1 || f.channels != 1 || f.sampleRate != kPedalRate || f.bitsPerSample != kPedalBits)
        return QStringLiteral("not mono 32-bit integer PCM at 44,100 Hz");
    if (f.blockAlign != kPedalBlockAlign)
        return QStringLiteral("block alignment %1 instead of 4").arg(f.blockAlign);
    if (f.byteRate != kPedalRate * kPedalBlockAlign)
        return QStringLiteral("byte rate %1 instead of 176400").arg(f.byteRate);
    if (f.dataOffset != kPedalHeader)
        return QStringLiteral("the audio data does not start at byte 44");
    // Compared in 64 bits, so a file too short or too large for the 32-bit field does not wrap
    // into a match. A chunk after the audio also fails here, because the data must reach the end
    // of the file.
    if (static_cast<qint64>(f.dataSize) != f.fileSize - kPedalHeader)
        return QStringLiteral("the data chunk declares %1 bytes but the file holds %2")
            .arg(f.dataSize)
            .arg(f.fileSize - kPedalHeader);
    if (static_cast<qint64>(f.riffSize) != f.fileSize - 8)
        return QStringLiteral("the RIFF size is %1 but the file holds %2 bytes after it")
            .arg(f.riffSize)
            .arg(f.fileSize - 8);
    return {};
}

bool isTruePedalFile(const QString& path, QString* why)
{
    const std::optional<Fields> f = readFile(path);
    const QString problem = f ? pedalFormatProblem(*f) : QStringLiteral("not a RIFF/WAVE file");
    if (why)
        *why = problem;
    return problem.isEmpty();
}

QByteArray pedalHeader(std::uint32_t dataBytes)
{
    QByteArray h(static_cast<qsizetype>(kPedalHeader), '\0');
    auto* p = reinterpret_cast<std::uint8_t*>(h.data());
    const std::span<std::uint8_t> b(p, static_cast<std::size_t>(h.size()));
    std::memcpy(p, "RIFF", 4);
    // The RIFF size leaves out the first 8 bytes: 4,000 bytes of audio give 4,036. `dataBytes`
    // plus 36 has to fit in 32 bits.
    le::putU32(b, 4, static_cast<std::uint32_t>(kPedalHeader - 8 + dataBytes));
    std::memcpy(p + 8, "WAVEfmt ", 8);
    le::putU32(b, 16, 16);
    le::putU16(b, 20, 1);
    le::putU16(b, 22, PedalAudioFormat::kChannels);
    le::putU32(b, 24, kPedalRate);
    le::putU32(b, 28, kPedalRate * kPedalBlockAlign);
    le::putU16(b, 32, kPedalBlockAlign);
    le::putU16(b, 34, kPedalBits);
    std::memcpy(p + 36, "data", 4);
    le::putU32(b, 40, dataBytes);
    return h;
}

} // namespace WaveHeader
