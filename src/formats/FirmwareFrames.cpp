/*
 * Builds frames for both directions and reads them back. Command, data and hardware frames all
 * pass through one framing helper, and toReport then pads a frame to a full report. Incoming bytes
 * are read in two ways: classify and readHardwareInfo look at fixed positions without checking the
 * framing, while readCommand and readData first demand a whole frame of the right type. Nothing
 * here keeps state, so the order of packets and replies is up to the caller.
 */
#include "FirmwareFrames.h"

namespace FirmwareFrames {

namespace {

    constexpr char kCr = 0x0D;
    constexpr char kLf = 0x0A;

    QByteArray frame(std::uint8_t type, const QByteArray& payload)
    {
        QByteArray f;
        f.reserve(payload.size() + 6);
        // The length is a single byte, so a payload must not exceed 255 bytes; a full data packet
        // of 34 makes a 40-byte frame.
        f.append(kCr).append(kLf).append(static_cast<char>(type)).append(static_cast<char>(payload.size()));
        f.append(payload);
        f.append(kCr).append(kLf);
        return f;
    }

    std::uint8_t at(const QByteArray& report, qsizetype i)
    {
        // A position past the end reads as 0, so short reports need no size check, but a missing
        // byte and a zero byte look alike.
        return i < report.size() ? static_cast<std::uint8_t>(report.at(i)) : 0;
    }

    // The payload of a frame of `type` at the start of `report`, when the frame is whole.
    std::optional<QByteArray> framePayload(const QByteArray& report, std::uint8_t type)
    {
        if (report.size() < 6 || report.at(0) != kCr || report.at(1) != kLf || at(report, 2) != type)
            return std::nullopt;
        const int n = at(report, 3);
        // The size test must come before the trailer is read, because n comes from the report
        // itself. With n = 3 the trailer sits at 7 and 8; bytes after it are ignored, which lets
        // zero padding through.
        if (report.size() < 6 + n || report.at(4 + n) != kCr || report.at(5 + n) != kLf)
            return std::nullopt;
        return report.mid(4, n);
    }

} // namespace

QByteArray commandFrame(std::uint8_t code, std::uint8_t p1, std::uint8_t p2)
{
    const char payload[] = { static_cast<char>(code), static_cast<char>(p1), static_cast<char>(p2) };
    return frame(kCommandType, QByteArray(payload, 3));
}

QByteArray queryHardwareFrame()
{
    return commandFrame(kQueryHardware, 0x00, 0x00);
}

QByteArray startUpdateFrame()
{
    return commandFrame(kUpdate, 0x00, 0x01);
}

QByteArray establishFrame()
{
    return commandFrame(kUpdate, 0xAA, 0x55);
}

QByteArray verifyFrame(std::uint16_t crc)
{
    // Low byte first: a CRC of 0x31C3 goes out as C3 31.
    return commandFrame(kVerify, static_cast<std::uint8_t>(crc & 0xFFu), static_cast<std::uint8_t>(crc >> 8));
}

QList<QByteArray> packetise(const QByteArray& payload)
{
    QList<QByteArray> packets;
    // Rounds up: 70 bytes give 101 / 32 = 3 packets of 32, 32 and 6 bytes, and an empty payload
    // gives 31 / 32 = 0.
    const qsizetype n = (payload.size() + kPacketBytes - 1) / kPacketBytes;
    packets.reserve(n);
    for (qsizetype i = 0; i < n; ++i) {
        QByteArray packet;
        const QByteArray bytes = payload.mid(i * kPacketBytes, kPacketBytes);
        packet.reserve(2 + bytes.size());
        // Index 300 becomes 44, 1, the order readData puts back together.
        packet.append(static_cast<char>(i % 256)).append(static_cast<char>((i / 256) % 256));
        packet.append(bytes);
        packets.append(packet);
    }
    return packets;
}

QByteArray dataFrame(const QByteArray& packet)
{
    return frame(kDataType, packet);
}

QByteArray toReport(const QByteArray& frame)
{
    // Cutting to the report size first keeps the padding count from going negative; a 9-byte
    // command frame gets 55 zeros.
    QByteArray report = frame.left(kReportSize);
    report.append(QByteArray(kReportSize - report.size(), '\0'));
    return report;
}

ReplyKind classify(const QByteArray& report)
{
    const std::uint8_t code = at(report, 4);
    const std::uint8_t b5 = at(report, 5);
    const std::uint8_t b6 = at(report, 6);
    switch (code) {
    case kHardwareInfo:
        return ReplyKind::HardwareInfo;
    case kUpdate:
        // These two bytes are those of establishFrame in reverse order.
        if (b5 == 0x55 && b6 == 0xAA)
            return ReplyKind::Ready;
        if (b5 == 0x00 && b6 == 0x02)
            return ReplyKind::PayloadRequest;
        if (b5 == 0x00 && b6 == 0x01)
            return ReplyKind::UpdateNeeded;
        if (b5 == 0x00 && b6 == 0x00)
            return ReplyKind::NoUpdateNeeded;
        return ReplyKind::Other;
    case kAck:
        return ReplyKind::Ack;
    case kVerify:
        if (b5 == 0x00 && b6 == 0x01)
            return ReplyKind::VerifyPassed;
        if (b5 == 0x00 && b6 == 0x00)
            return ReplyKind::VerifyFailed;
        return ReplyKind::Other;
    default:
        return ReplyKind::Other;
    }
}

HardwareInfo readHardwareInfo(const QByteArray& report)
{
    HardwareInfo info;
    // In UTF-8 a single byte is a whole character only when it is ASCII; a lead or
    // continuation byte on its own is no text at all.
    const std::uint8_t version = at(report, 11);
    if (version < 0x80)
        info.firmwareString = QString(QChar(static_cast<char16_t>(version)));
    // Without separators the bytes cannot be recovered from the text: 1, 23 and 12, 3 both read
    // "123".
    for (int i = 12; i < 22; ++i)
        info.SelialNoString += QString::number(at(report, i));
    return info;
}

std::optional<Command> readCommand(const QByteArray& report)
{
    const auto payload = framePayload(report, kCommandType);
    // Hardware information shares the command type, but its 18-byte payload is turned away here.
    if (!payload || payload->size() != 3)
        return std::nullopt;
    return Command { static_cast<std::uint8_t>(payload->at(0)), static_cast<std::uint8_t>(payload->at(1)),
        static_cast<std::uint8_t>(payload->at(2)) };
}

std::optional<DataPacket> readData(const QByteArray& report)
{
    const auto payload = framePayload(report, kDataType);
    if (!payload || payload->size() < 3 || payload->size() > 2 + kPacketBytes)
        return std::nullopt;
    DataPacket p;
    // Going through unsigned bytes prevents sign extension: 2C 01 gives 0x2C | 0x100 = 300.
    p.index = static_cast<std::uint16_t>(
        static_cast<std::uint8_t>(payload->at(0)) | (static_cast<std::uint8_t>(payload->at(1)) << 8));
    p.bytes = payload->mid(2);
    return p;
}

QByteArray replyFrame(std::uint8_t code, std::uint8_t b5, std::uint8_t b6)
{
    return commandFrame(code, b5, b6);
}

QByteArray hardwareInfoFrame(std::uint8_t version, const std::array<std::uint8_t, 10>& serial)
{
    QByteArray payload(1, static_cast<char>(kHardwareInfo));
    // These fillers put the version at payload byte 7, report position 4 + 7 = 11, and the serial
    // at 12 to 21, where readHardwareInfo looks.
    payload.append(QByteArray(6, '\0'));
    payload.append(static_cast<char>(version));
    for (std::uint8_t b : serial)
        payload.append(static_cast<char>(b));
    return frame(kCommandType, payload);
}

} // namespace FirmwareFrames
