#pragma once

#include "formats/FirmwareImageLayout.h"

#include <QByteArray>
#include <QString>

// A firmware image file as FirmwareImageLayout describes it.
//
// Every way an image reaches the pedal goes through check(): the Upgrade button's tested
// start, the pick made when the pedal asks for a payload, and brumoctl. A file is read only
// as far as it exists: a folder or a file that cannot be read is Unreadable, one shorter than
// its header NotCompatible, before any of its bytes are looked at.
//
// A refusal carries its cause twice: a one-line headline that names the file and what it is
// not ("fw.bin is not a firmware image for the Brumo+."), and a detail with the numbers. The
// window and brumoctl show both, so the same file gets the same cause on either path.
class FirmwareImage {
public:
    static constexpr qsizetype kHeaderSize = FirmwareImageLayout::kHeaderSize;
    static constexpr qsizetype kSumOffset = FirmwareImageLayout::kSumOffset;
    static inline const QByteArray kSignature = FirmwareImageLayout::kSignature;
    static constexpr qsizetype kMaxPayload = FirmwareImageLayout::kMaxPayload;

    enum class Verdict {
        Compatible,
        Unreadable, // not a regular file, missing, unreadable, no payload
        NotCompatible, // shorter than the header, wrong signature, wrong payload sum, too large
    };

    // Why an image was refused, to be told beside the verdict's message: "try again" cannot
    // mend any of these, so the user needs to know which it is.
    enum class Cause {
        None,
        Missing,
        NotARegularFile, // a folder, a pipe, a device: no fixed size to check
        NoPermission,
        ReadFailed,
        ShorterThanHeader,
        NoPayload, // a header and nothing to send: the pedal would wait in its updater for ever
        TooLarge,
        NoSignature,
        PayloadSumMismatch,
    };

    struct Result {
        Verdict verdict = Verdict::Unreadable;
        Cause cause = Cause::None;
        QByteArray payload; // the bytes after the header; only for a Compatible image
        QString headline; // the cause in one line, naming the file
        QString detail; // the cause's particulars, as a message's detail text
    };

    // Reads `path` and checks it. Only a regular file is read (a pipe or a device is refused
    // before a byte is read, so nothing can block or grow without end), and never more than
    // the largest image plus one byte.
    static Result load(const QString& path);
    // Checks the bytes of a whole image file; `name` is the file's name for the headline.
    static Result check(const QByteArray& file, const QString& name = QString());

    static quint16 payloadSum(const QByteArray& payload) { return FirmwareImageLayout::payloadSum(payload); }
    static QByteArray makeImage(const QByteArray& payload) { return FirmwareImageLayout::makeImage(payload); }

    // What the user is told.
    static const QString kFailedMessage; // "Firmware update failed. Please try again."
    static const QString kNotCompatibleMessage; // "The current firmware file is not compatible..."
    static QString messageFor(Verdict verdict);
    // Said beside every refusal that comes before the start command.
    static const QString kPedalNotTouched; // "The pedal was not touched."
};
