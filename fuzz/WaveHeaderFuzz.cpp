// The WAVE header check of the import's direct copy and the header fix-up after a conversion,
// on whatever file the user picks or a converter leaves behind.
#include "FuzzSupport.h"
#include "audio/HeaderFixup.h"
#include "formats/LittleEndian.h"
#include "formats/SoundFile.h"
#include "formats/WaveHeader.h"

#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::quiet();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using fuzzsupport::check;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // Every input reuses this one path. writeFile truncates, so no tail of a longer earlier input
    // can remain.
    const QString path = fuzzsupport::scratchDir() + QStringLiteral("/LOOPER.WAV");
    check(fuzzsupport::writeFile(path, bytes), "scratch write");

    const std::optional<WaveHeader::Fields> fields = WaveHeader::parse(bytes, bytes.size());
    // Bytes that do not parse count as no pedal file. The same input is judged from memory and
    // from disk, and both answers must match.
    const bool truePedal = fields && WaveHeader::pedalFormatProblem(*fields).isEmpty();
    check(WaveHeader::isTruePedalFile(path) == truePedal, "file check agrees with the byte check");
    if (truePedal) {
        // A file that passes is copied to the pedal as it is: it must be exactly what the header
        // says, and the decoder must see the same.
        check(bytes.size() >= 44 && fields->dataSize == static_cast<std::uint32_t>(bytes.size() - 44), "data size");
        SF_INFO info {};
        const SoundFile f = SoundFile::openRead(path, info);
        check(static_cast<bool>(f), "a true pedal file opens");
        check(info.samplerate == 44100 && info.channels == 1 && (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_32,
            "a true pedal file decodes as the pedal's format");
        // One mono 32-bit frame takes four bytes, so 64 bytes of data must decode as 16 frames.
        check(info.frames == static_cast<sf_count_t>(fields->dataSize / 4), "a true pedal file's frame count");
    }

    // Read before apply(), which may rewrite the file and move the tag.
    const qint64 tag = HeaderFixup::findDataTag(path);
    const HeaderFixup::Outcome outcome = HeaderFixup::apply(path);
    const QByteArray after = fuzzsupport::readFile(path);
    switch (outcome) {
    case HeaderFixup::Outcome::Unchanged:
        check(after == bytes, "unchanged means unchanged");
        check(tag == 36, "unchanged only with the tag at 36");
        break;
    case HeaderFixup::Outcome::Fixed: {
        check(tag > 36, "fixed only with the tag after 36");
        // With the tag at 56 in a 128-byte file, 20 bytes go and 108 remain; the RIFF size checked
        // below is then 100.
        check(after.size() == bytes.size() - (tag - 36), "exactly the bytes before the tag are dropped");
        check(after.mid(36) == bytes.mid(tag), "everything from the tag on is kept");
        // Bytes 4 to 7 and 16 to 19 are left out of this comparison because they hold the RIFF
        // size and the format chunk's length, which get their own checks below.
        check(after.left(4) == bytes.left(4) && after.mid(8, 8) == bytes.mid(8, 8)
                && after.mid(20, 16) == bytes.mid(20, 16),
            "RIFF header and format fields kept");
        const auto h = std::span(reinterpret_cast<const std::uint8_t*>(after.constData()), 44);
        check(le::getU32(h, 4) == static_cast<std::uint32_t>(after.size() - 8), "RIFF size rewritten");
        check(le::getU32(h, 16) == 16, "format chunk of 16 bytes");
        check(HeaderFixup::findDataTag(path) == 36, "the tag now stands at 36");
        break;
    }
    // A failed fix-up promises nothing about the file's content, so only the absence of a crash
    // counts here.
    case HeaderFixup::Outcome::Failed:
        break;
    }
    return 0;
}
