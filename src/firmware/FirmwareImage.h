#pragma once

#include "formats/FirmwareImageLayout.h"

#include <QByteArray>
#include <QString>

// A firmware image file as FirmwareImageLayout describes it.
//
// Every way an image reaches the pedal goes through check(): the Upgrade button's tested
// start, the pick made when the pedal asks for a payload, and brumoctl. A file is read only
// as far as it exists: one shorter than its header, a folder or a file that cannot be read is
// Unreadable before any of its bytes are looked at.
class FirmwareImage {
public:
    static constexpr qsizetype kHeaderSize = FirmwareImageLayout::kHeaderSize;
    static constexpr qsizetype kSumOffset = FirmwareImageLayout::kSumOffset;
    static inline const QByteArray kSignature = FirmwareImageLayout::kSignature;
    static constexpr qsizetype kMaxPayload = FirmwareImageLayout::kMaxPayload;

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

    static quint16 payloadSum(const QByteArray& payload) { return FirmwareImageLayout::payloadSum(payload); }
    static QByteArray makeImage(const QByteArray& payload) { return FirmwareImageLayout::makeImage(payload); }

    // What the user is told.
    static const QString kFailedMessage; // "Firmware update failed. Please try again."
    static const QString kNotCompatibleMessage; // "The current firmware file is not compatible..."
    static QString messageFor(Verdict verdict);
};
