#pragma once

#include <QByteArray>
#include <QtGlobal>

// A firmware image file: a 19-byte header, then the payload the pedal receives.
//
//   offset 0   6 bytes  signature "brumo+" (lower case, compared byte by byte)
//   offset 6  11 bytes  not examined
//   offset 17  2 bytes  payload sum, unsigned 16-bit little-endian, the payload's bytes
//                       added modulo 65,536
//   offset 19           payload
namespace FirmwareImageLayout {

inline constexpr qsizetype kHeaderSize = 19;
inline constexpr qsizetype kSumOffset = 17;
inline const QByteArray kSignature = QByteArrayLiteral("brumo+");
// 65,536 packets of 32 bytes: beyond that the pedal's 16-bit packet index repeats.
inline constexpr qsizetype kMaxPayload = 2'097'152;

// The payload sum as the header stores it.
quint16 payloadSum(const QByteArray& payload);
// The sum the header of `file` stores; `file` holds at least the header.
quint16 storedSum(const QByteArray& file);
// A header for `payload` with the signature and its sum, the unexamined bytes zero.
QByteArray makeImage(const QByteArray& payload);

} // namespace FirmwareImageLayout
