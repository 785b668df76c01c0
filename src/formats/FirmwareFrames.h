#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>

// Every frame the pedal's update interface speaks, in both directions, built and read here
// only. A frame is 0D 0A, a type byte (0x70 'p' command, 0x74 't' data), the payload length
// N, N payload bytes and 0D 0A; it sits at the start of a 64-byte report whose remaining
// bytes are zero.
//
// The host reads replies by fixed byte positions of the 64-byte input report (the code at 4,
// its two parameters at 5 and 6, the hardware information at 11 to 21) and never looks at
// bytes 0 to 3 or at the report's length: a pedal that frames a reply differently is still
// understood the way it always was.
namespace FirmwareFrames {

constexpr int kReportSize = 64;
constexpr int kPacketBytes = 32; // payload bytes per data frame
constexpr int kMaxPackets = 65536; // the packet index has 16 bits
constexpr std::uint8_t kCommandType = 0x70; // 'p'
constexpr std::uint8_t kDataType = 0x74; // 't'

// Command codes and reply codes.
constexpr std::uint8_t kQueryHardware = 0xC0;
constexpr std::uint8_t kHardwareInfo = 0xC1;
constexpr std::uint8_t kUpdate = 0x87;
constexpr std::uint8_t kVerify = 0x88;
constexpr std::uint8_t kAck = 0x90;

// ---- host to pedal ----

// 0D 0A 70 03 code p1 p2 0D 0A.
QByteArray commandFrame(std::uint8_t code, std::uint8_t p1, std::uint8_t p2);
QByteArray queryHardwareFrame(); // C0 00 00
QByteArray startUpdateFrame(); // 87 00 01
QByteArray establishFrame(); // 87 AA 55
QByteArray verifyFrame(std::uint16_t crc); // 88, CRC low byte, CRC high byte

// The packets of a payload: index i (two bytes, little-endian) followed by payload bytes from
// 32 * i, 32 of them in every packet but the last. An empty payload has no packet. Callers
// keep payloads to at most kMaxPackets packets; beyond that the index bytes would repeat.
QList<QByteArray> packetise(const QByteArray& payload);
// 0D 0A 74 len packet 0D 0A.
QByteArray dataFrame(const QByteArray& packet);

// A frame placed at the start of a zeroed report of kReportSize bytes.
QByteArray toReport(const QByteArray& frame);

// ---- pedal to host, as the host reads them ----

enum class ReplyKind {
    HardwareInfo, // C1
    Ready, // 87 55 AA
    PayloadRequest, // 87 00 02
    UpdateNeeded, // 87 00 01
    NoUpdateNeeded, // 87 00 00
    Ack, // 90, whatever follows
    VerifyPassed, // 88 00 01
    VerifyFailed, // 88 00 00
    Other, // anything else, an 87 or 88 with other parameters included
};
ReplyKind classify(const QByteArray& report);

struct HardwareInfo {
    // The version byte read as UTF-8: none when it is not a whole character on its own.
    std::optional<QString> firmwareString;
    // The ten serial bytes as unsigned decimals without separators or leading zeros.
    QString SelialNoString;
};
HardwareInfo readHardwareInfo(const QByteArray& report);

// ---- pedal side: what the pedal receives and how it answers (the simulated pedal) ----

struct Command {
    std::uint8_t code = 0;
    std::uint8_t p1 = 0;
    std::uint8_t p2 = 0;
};
struct DataPacket {
    std::uint16_t index = 0;
    QByteArray bytes; // 1 to 32 payload bytes
};
// A well-formed command frame at the start of `report`; none otherwise.
std::optional<Command> readCommand(const QByteArray& report);
// A well-formed data frame (N from 3 to 34) at the start of `report`; none otherwise.
std::optional<DataPacket> readData(const QByteArray& report);

// The pedal's replies: 0D 0A 70 03 code b5 b6 0D 0A.
QByteArray replyFrame(std::uint8_t code, std::uint8_t b5, std::uint8_t b6);
// 0D 0A 70 12 C1, six unused bytes, the version byte, the ten serial bytes, 0D 0A.
QByteArray hardwareInfoFrame(std::uint8_t version, const std::array<std::uint8_t, 10>& serial);

} // namespace FirmwareFrames
