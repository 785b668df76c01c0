#include "HeaderFixup.h"

#include "formats/LittleEndian.h"
#include "formats/SoundFile.h"
#include "platform/LocalPath.h"
#include "platform/Logging.h"

#include <QFile>
#include <algorithm>
#include <optional>
#include <sndfile.h>

namespace HeaderFixup {

namespace {

    constexpr qint64 kFormatEnd = 36; // RIFF header (12) + "fmt " header (8) + 16 bytes of fields
    constexpr qint64 kBlock = 1 << 20;
    const QByteArray kDataTag = QByteArrayLiteral("data");

    struct AudioShape {
        int sampleRate = 0;
        int channels = 0;
        int format = 0;
        sf_count_t frames = 0;
        bool operator==(const AudioShape&) const = default;
    };

    std::optional<AudioShape> shapeOf(const QString& path)
    {
        SF_INFO info {};
        if (!SoundFile::openRead(path, info))
            return std::nullopt;
        return AudioShape { info.samplerate, info.channels, info.format, info.frames };
    }

    void fail(QString* error, const QString& why)
    {
        if (error)
            *error = why;
    }

} // namespace

qint64 findDataTag(const QString& path)
{
    QFile f;
    if (!LocalPath::openFile(f, path, QIODevice::ReadOnly) || !f.seek(kFormatEnd))
        return -1;
    qint64 base = kFormatEnd;
    QByteArray carry;
    for (;;) {
        // Never asks for more than is left: a small file costs a small read.
        const QByteArray block = f.read(std::min(kBlock, f.size() - f.pos()));
        if (block.isEmpty())
            return -1;
        // The last three bytes of the previous block are kept so a tag across the seam is found.
        const QByteArray window = carry + block;
        const qsizetype at = window.indexOf(kDataTag);
        if (at >= 0)
            return base - carry.size() + at;
        base += block.size();
        carry = window.right(kDataTag.size() - 1);
    }
}

Outcome apply(const QString& path, QString* error)
{
    const qint64 tag = findDataTag(path);
    if (tag < 0) {
        fail(error, QStringLiteral("no data chunk"));
        return Outcome::Failed;
    }
    if (tag == kFormatEnd)
        return Outcome::Unchanged;

    const std::optional<AudioShape> before = shapeOf(path);
    if (!before) {
        fail(error, QStringLiteral("not a readable WAVE file"));
        return Outcome::Failed;
    }

    QFile f;
    if (!LocalPath::openFile(f, path, QIODevice::ReadWrite)) {
        fail(error, f.errorString());
        return Outcome::Failed;
    }
    QByteArray head = f.read(kFormatEnd);
    if (head.size() != kFormatEnd) {
        fail(error, QStringLiteral("header too short"));
        return Outcome::Failed;
    }
    auto* h = reinterpret_cast<std::uint8_t*>(head.data());
    const std::span<std::uint8_t> hs(h, static_cast<size_t>(kFormatEnd));
    const std::uint32_t fmtSize = le::getU32(hs, 16);
    const std::uint16_t fmtTag = le::getU16(hs, 20);
    // Only a plain format chunk at offset 12 can be cut down to its first 16 bytes: PCM and
    // float describe themselves completely there, and the "data" tag found must lie after it.
    if (!head.startsWith("RIFF") || head.mid(8, 4) != "WAVE" || head.mid(12, 4) != "fmt " || fmtSize < 16
        || tag < 20 + static_cast<qint64>(fmtSize) || (fmtTag != 1 && fmtTag != 3)) {
        fail(error, QStringLiteral("unexpected header layout"));
        return Outcome::Failed;
    }

    // Move everything from the "data" tag down to offset 36. Reading always stays ahead of
    // writing, so one pass in blocks is safe.
    qint64 from = tag;
    qint64 to = kFormatEnd;
    for (;;) {
        if (!f.seek(from))
            break;
        const QByteArray block = f.read(std::min(kBlock, f.size() - from));
        if (block.isEmpty())
            break;
        if (!f.seek(to) || f.write(block) != block.size()) {
            fail(error, f.errorString());
            return Outcome::Failed;
        }
        from += block.size();
        to += block.size();
    }
    const qint64 newSize = to;
    le::putU32(hs, 4, static_cast<std::uint32_t>(newSize - 8));
    le::putU32(hs, 16, 16);
    if (!f.resize(newSize) || !f.seek(0) || f.write(head) != head.size() || !f.flush()) {
        fail(error, f.errorString());
        return Outcome::Failed;
    }
    f.close();

    const std::optional<AudioShape> after = shapeOf(path);
    if (!after || *after != *before) {
        fail(error, QStringLiteral("the shortened header does not describe the same audio"));
        return Outcome::Failed;
    }
    qCDebug(lcAudio) << "header fix-up dropped" << (tag - kFormatEnd) << "bytes of" << path;
    return Outcome::Fixed;
}

} // namespace HeaderFixup
