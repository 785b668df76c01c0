#pragma once

#include <QByteArray>
#include <QString>

// A firmware image file: a 19-byte header, then the payload the pedal receives.
//
//   offset 0   6 bytes  signature "brumo+" (lower case, compared byte by byte)
//   offset 6  11 bytes  not examined
//   offset 17  2 bytes  payload sum, unsigned 16-bit little-endian, the payload's bytes
//                       added modulo 65,536
//   offset 19           payload
//
// Every way an image reaches the pedal goes through check(): the Upgrade button's tested
// start, the pick made when the pedal asks for a payload, and brumoctl. A file is read only
// as far as it exists: one shorter than its header, a folder or a file that cannot be read is
// Unreadable before any of its bytes are looked at.
class FirmwareImage {
public:
    static constexpr qsizetype kHeaderSize = 19;
    static constexpr qsizetype kSumOffset = 17;
    static inline const QByteArray kSignature = QByteArrayLiteral("brumo+");
    // 65,536 packets of 32 bytes: beyond that the pedal's 16-bit packet index repeats.
    static constexpr qsizetype kMaxPayload = 2'097'152;

    enum class Verdict {
        Compatible,
        Unreadable, // a folder, missing, unreadable, or shorter than the header
        NotCompatible, // wrong payload sum, wrong signature, or a payload too large to address
    };

    struct Result {
        Verdict verdict = Verdict::Unreadable;
        QByteArray payload; // the bytes after the header; only for a Compatible image
        QString detail; // why, for the debug log and brumoctl's trace
    };

    // Reads `path` whole and checks it.
    static Result load(const QString& path);
    // Checks the bytes of a whole image file.
    static Result check(const QByteArray& file);

    // The payload sum as the header stores it.
    static quint16 payloadSum(const QByteArray& payload);

    // A header for `payload` with the signature and its sum, the unexamined bytes zero.
    static QByteArray makeImage(const QByteArray& payload);

    // What the user is told.
    static const QString kFailedMessage; // "Firmware update failed. Please try again."
    static const QString kNotCompatibleMessage; // "The current firmware file is not compatible..."
    static QString messageFor(Verdict verdict);
};
