// The firmware image check: any file a user may pick in the Upgrade panel or hand to brumoctl.
#include "FuzzSupport.h"
#include "firmware/FirmwareImage.h"

#include <cstdint>

// Holds the firmware check to a second reading of the same bytes: signature, stored sum and
// payload size are taken from the input here, and the verdict, cause and payload that
// FirmwareImage::check returns must agree with them. Some inputs also go through a scratch file,
// to compare the loader with the in-memory check.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::quiet();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using fuzzsupport::check;
    const QByteArray file(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const FirmwareImage::Result r = FirmwareImage::check(file);

    const bool shortFile = file.size() < FirmwareImage::kHeaderSize;
    check(!shortFile || r.verdict == FirmwareImage::Verdict::NotCompatible,
        "a file shorter than the header is not an image");
    if (!shortFile) {
        const QByteArray payload = file.mid(FirmwareImage::kHeaderSize);
        // The sum is stored low byte first: bytes 34 12 give 0x1234. Without the unsigned casts a
        // low byte of 0x80 or more would sign-extend and overwrite the high byte.
        const quint16 stored = static_cast<quint16>(static_cast<std::uint8_t>(file[FirmwareImage::kSumOffset])
            | (static_cast<std::uint8_t>(file[FirmwareImage::kSumOffset + 1]) << 8));
        const bool whole = file.startsWith(FirmwareImage::kSignature) && FirmwareImage::payloadSum(payload) == stored
            && payload.size() <= FirmwareImage::kMaxPayload;
        // A whole image with nothing after its header has nothing to send.
        const bool compatible = whole && !payload.isEmpty();
        check((r.verdict == FirmwareImage::Verdict::Compatible) == compatible, "verdict follows signature and sum");
        // Any verdict besides the two named passes only for a whole header with cause NoPayload.
        check(compatible || r.verdict == FirmwareImage::Verdict::NotCompatible
                || (whole && r.cause == FirmwareImage::Cause::NoPayload),
            "a whole header is unreadable only when no firmware follows it");
        if (compatible) {
            check(r.payload == payload, "the payload is every byte after the header");
            // Round trip: an image built from this payload must be accepted and give the same
            // bytes back.
            check(FirmwareImage::check(FirmwareImage::makeImage(payload)).payload == payload, "a made image passes");
        }
    }
    check(r.verdict == FirmwareImage::Verdict::Compatible || r.payload.isEmpty(), "a refused image gives no payload");
    check((r.verdict == FirmwareImage::Verdict::Compatible) == (r.cause == FirmwareImage::Cause::None),
        "every refusal has a cause and only a refusal has one");

    // The file reader sees what the byte reader sees (a sample, to keep the pace up).
    if (size % 8 == 3) {
        // Reached for sizes 3, 11, 19 and so on, one in eight.
        const QString path = fuzzsupport::scratchDir() + QStringLiteral("/image.bin");
        check(fuzzsupport::writeFile(path, file), "scratch write");
        const FirmwareImage::Result loaded = FirmwareImage::load(path);
        check(loaded.verdict == r.verdict && loaded.payload == r.payload, "file reader agrees with the byte reader");
    }
    return 0;
}
