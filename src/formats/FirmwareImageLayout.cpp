/*
 * Assembles an image from signature, zero-filled header, byte sum and payload, and reads or
 * recomputes that sum.
 */
#include "FirmwareImageLayout.h"

#include "LittleEndian.h"

#include <span>

namespace FirmwareImageLayout {

quint16 payloadSum(const QByteArray& payload)
{
    quint16 sum = 0;
    // Bytes count as unsigned and the sum wraps at 65,536.
    for (const char c : payload)
        sum = static_cast<quint16>(sum + static_cast<quint8>(c));
    return sum;
}

quint16 storedSum(const QByteArray& file)
{
    // The caller must ensure the file holds at least kHeaderSize bytes; the span takes that length
    // unchecked.
    const auto header = std::span(reinterpret_cast<const std::uint8_t*>(file.constData()), kHeaderSize);
    return le::getU16(header, kSumOffset);
}

QByteArray makeImage(const QByteArray& payload)
{
    QByteArray image = kSignature;
    image.append(QByteArray(kHeaderSize - kSignature.size(), '\0'));
    const quint16 sum = payloadSum(payload);
    image[kSumOffset] = static_cast<char>(sum & 0xFF);
    image[kSumOffset + 1] = static_cast<char>(sum >> 8);
    image.append(payload);
    return image;
}

} // namespace FirmwareImageLayout
