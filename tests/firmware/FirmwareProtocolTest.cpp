// The update protocol byte by byte: frames, packets, CRC, the reading of replies and the
// exchange's reactions, against a HID service the test plays.
#include "ScriptedHidLink.h"
#include "device/ConnectionState.h"
#include "firmware/FirmwareExchange.h"
#include "formats/Crc16.h"
#include "formats/FirmwareFrames.h"
#include "formats/PedalIdentity.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace ff = FirmwareFrames;

namespace {

// fromHex skips characters that are not hex digits, so the spaces in the strings below only group
// bytes for the reader: "0d0a70038 8c331 0d0a" gives 0d 0a 70 03 88 c3 31 0d 0a.
QByteArray hex(const char* h)
{
    return QByteArray::fromHex(h);
}

// Payload bytes 0x00, 0x01, 0x02, ... of length n.
QByteArray counting(int n)
{
    QByteArray b;
    // The values wrap after 0xFF, so byte 256 is 0x00 again. Within the first 256 bytes each value
    // is unique, which lets a comparison catch a shifted or swapped packet.
    for (int i = 0; i < n; ++i)
        b.append(static_cast<char>(i & 0xFF));
    return b;
}

TEST(FirmwareFrames, CommandFrames)
{
    EXPECT_EQ(ff::queryHardwareFrame(), hex("0d0a7003c000000d0a"));
    EXPECT_EQ(ff::startUpdateFrame(), hex("0d0a70038700010d0a"));
    EXPECT_EQ(ff::establishFrame(), hex("0d0a700387aa550d0a"));
    // The CRC travels low byte first: 0x31C3 becomes c3 31.
    EXPECT_EQ(ff::verifyFrame(0x31C3), hex("0d0a700388c3310d0a"));
    const QByteArray report = ff::toReport(ff::startUpdateFrame());
    ASSERT_EQ(report.size(), 64);
    // The frame is 9 bytes long and the report 64, so the 55 bytes behind it must be zero.
    EXPECT_EQ(report.mid(9), QByteArray(55, '\0'));
}

TEST(FirmwareFrames, Crc16Xmodem)
{
    EXPECT_EQ(Crc16::xmodem(QByteArray("123456789")), 0x31C3);
    // With no input the CRC stays at its start value, which is zero in the XMODEM variant.
    EXPECT_EQ(Crc16::xmodem(QByteArray()), 0x0000);
    EXPECT_EQ(Crc16::xmodem(QByteArray(1, 'A')), 0x58E5);
    EXPECT_EQ(Crc16::xmodem(QByteArray(4, '\xff')), 0x99CF);
}

// One payload size and the frames it must split into; the length of the list is also the expected
// number of packets. N counts the two index bytes plus up to 32 payload bytes, so 33 bytes give 34
// and then 2 + 1 = 3.
struct PacketCase {
    const char* name;
    int payloadBytes;
    QList<int> frameLengths; // the N byte of each data frame
};

class Packetisation : public ::testing::TestWithParam<PacketCase> { };

TEST_P(Packetisation, FramesOfEachPacket)
{
    const PacketCase& c = GetParam();
    const QByteArray payload = counting(c.payloadBytes);
    const QList<QByteArray> packets = ff::packetise(payload);
    // Fatal, because the loop uses the packet number to index the expected lengths as well.
    ASSERT_EQ(packets.size(), c.frameLengths.size());
    QByteArray joined;
    for (int i = 0; i < packets.size(); ++i) {
        const QByteArray frame = ff::dataFrame(packets[i]);
        const int n = c.frameLengths[i];
        // Six bytes lie outside N: the four in front, with N itself as the last, and the closing
        // 0d 0a.
        ASSERT_EQ(frame.size(), 6 + n);
        EXPECT_EQ(frame.left(4), QByteArray("\x0d\x0a\x74", 3) + QByteArray(1, static_cast<char>(n)));
        // The high index byte can be a fixed zero because these cases have at most three packets;
        // PacketIndexIsLittleEndian covers larger indexes.
        EXPECT_EQ(frame.mid(4, 2), QByteArray(1, static_cast<char>(i)) + QByteArray(1, '\0')) << "index " << i;
        EXPECT_EQ(frame.right(2), hex("0d0a"));
        // Skips the four leading bytes and the two index bytes; N includes the index, so n - 2
        // payload bytes remain. Joined, they must give the payload back without gaps or repeats.
        joined += frame.mid(6, n - 2);
    }
    EXPECT_EQ(joined, payload);
}

// The sizes sit on both sides of the 32-byte limit. 64 bytes must give two full packets and no
// empty third one, and an empty payload gives no packet at all.
INSTANTIATE_TEST_SUITE_P(Payloads, Packetisation,
    ::testing::Values(PacketCase { "OneByte", 1, { 3 } }, PacketCase { "ThirtyTwo", 32, { 34 } },
        PacketCase { "ThirtyThree", 33, { 34, 3 } }, PacketCase { "SixtyFour", 64, { 34, 34 } },
        PacketCase { "SixtyFive", 65, { 34, 34, 3 } }, PacketCase { "Empty", 0, {} }),
    [](const ::testing::TestParamInfo<PacketCase>& info) { return std::string(info.param.name); });

TEST(FirmwareFrames, PacketIndexIsLittleEndian)
{
    // 32 x 257 + 5 bytes make 257 full packets and one of 5 bytes, 258 in all. That is just enough
    // to carry into the high index byte: 255 is ff 00, 256 is 00 01.
    const QList<QByteArray> packets = ff::packetise(counting(32 * 257 + 5));
    ASSERT_EQ(packets.size(), 258);
    EXPECT_EQ(packets[255].left(2), hex("ff00"));
    EXPECT_EQ(packets[256].left(2), hex("0001"));
    EXPECT_EQ(packets[257].left(2), hex("0101"));
    EXPECT_EQ(packets[257].size(), 2 + 5);
}

TEST(FirmwareFrames, RepliesReadByFixedBytes)
{
    using K = ff::ReplyKind;
    struct Case {
        const char* report;
        K kind;
    };
    // Byte 4 gives the family of the reply, and for 87 and 88 the two bytes after it decide the
    // meaning. Both must match: 88 with 00 01 passes, but 01 01 and 00 02 are Other and not a
    // pass. A 90 is an Ack with either pair of values tried here.
    const Case cases[] = {
        { "0d0a7003875 5aa0d0a", K::Ready },
        { "0d0a700387 00020d0a", K::PayloadRequest },
        { "0d0a700387 00010d0a", K::UpdateNeeded },
        { "0d0a700387 00000d0a", K::NoUpdateNeeded },
        { "0d0a700387 00030d0a", K::Other },
        { "0d0a700390 00000d0a", K::Ack },
        { "0d0a700390 ffee0d0a", K::Ack },
        { "0d0a700388 00010d0a", K::VerifyPassed },
        { "0d0a700388 00000d0a", K::VerifyFailed },
        { "0d0a700388 01010d0a", K::Other },
        { "0d0a700388 00020d0a", K::Other },
        { "0d0a7003c1 00000d0a", K::HardwareInfo },
        // Bytes 0 to 3 are not examined.
        { "ffffffff87 00020d0a", K::PayloadRequest },
        { "0d0a700391 00000d0a", K::Other },
    };
    for (const Case& c : cases) {
        QByteArray r = QByteArray::fromHex(QByteArray(c.report).replace(' ', ""));
        // Fills the short reply up to the 64 bytes of a whole report.
        r.append(QByteArray(64 - r.size(), '\0'));
        EXPECT_EQ(ff::classify(r), c.kind) << c.report;
    }
}

TEST(FirmwareFrames, HardwareInformation)
{
    struct Case {
        const char* name;
        std::uint8_t version;
        std::array<std::uint8_t, 10> serial;
        std::optional<QString> firmwareString;
        QString serialText;
    };
    // Each serial byte is written in decimal with no padding or separator: 0, 10, 255, 1, five
    // zeros and 7 give "0102551000007". The text therefore cannot be split back into bytes. A
    // version byte that is not a complete UTF-8 character gives no string, while the serial is
    // still read.
    const Case cases[] = {
        { "ascii", '7', { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 }, QStringLiteral("7"), QStringLiteral("12345678910") },
        { "zeros and 255", 'A', { 0, 10, 255, 1, 0, 0, 0, 0, 0, 7 }, QStringLiteral("A"),
            QStringLiteral("0102551000007") },
        { "lead byte alone", 0xC3, { 0 }, std::nullopt, QStringLiteral("0000000000") },
        { "continuation byte", 0x80, { 0 }, std::nullopt, QStringLiteral("0000000000") },
        { "0xFF", 0xFF, { 0 }, std::nullopt, QStringLiteral("0000000000") },
    };
    for (const Case& c : cases) {
        const QByteArray report = ff::toReport(ff::hardwareInfoFrame(c.version, c.serial));
        ASSERT_EQ(report.at(4), '\xc1');
        const ff::HardwareInfo info = ff::readHardwareInfo(report);
        EXPECT_EQ(info.firmwareString, c.firmwareString) << c.name;
        EXPECT_EQ(info.SelialNoString, c.serialText) << c.name;
    }
}

// ---- the exchange ----

class Exchange : public ::testing::Test {
protected:
    // Every test starts with one device present and no removal seen yet.
    Exchange()
    {
        exchange.attachDirectly();
        link.start(PedalIdentity::kHidManufacturer);
        link.arrive(QStringLiteral("pedal"));
    }
    // The pedal's part up to its payload request: start, restart, ready, establish, request.
    void startAndRequest(const QByteArray& payload)
    {
        // The payload has to be stored before the request at the end, or the exchange would ask
        // for one instead of sending packet 0. The device must leave and return before the ready
        // message, which is ignored without a removal. Afterwards the update flag is set and three
        // frames have gone out: start, establish and the first packet.
        exchange.setUpdataWFBin(payload);
        exchange.sendUpdateFirmwareCommand();
        link.leave(QStringLiteral("pedal"));
        link.arrive(QStringLiteral("pedal"));
        link.reply("0d0a70038755aa0d0a");
        link.reply("0d0a700387 0002 0d0a");
    }

    // The order of these members matters: the exchange holds on to the link and the state, and the
    // spies need a finished exchange. Destruction runs the other way round.
    ScriptedHidLink link;
    ConnectionState state;
    FirmwareExchange exchange { link, state };
    QSignalSpy progress { &exchange, &FirmwareExchange::progress };
    QSignalSpy verdicts { &exchange, &FirmwareExchange::verdict };
};

TEST_F(Exchange, WholeTransferOfSixtyFiveBytes)
{
    // 65 bytes are packets of 32, 32 and 1. Each acknowledgement moves the cursor and sends the
    // next packet; the third finds none left and sends the verify frame instead.
    const QByteArray payload = counting(65);
    startAndRequest(payload);
    EXPECT_TRUE(state.isUpdateFirmware());
    EXPECT_EQ(link.takeFrames(),
        (QList<QByteArray> {
            hex("0d0a700387 0001 0d0a"), hex("0d0a700387aa550d0a"), ff::dataFrame(hex("0000") + payload.left(32)) }));
    link.reply("0d0a7003900000 0d0a");
    link.reply("0d0a7003900000 0d0a");
    EXPECT_EQ(link.takeFrames(),
        (QList<QByteArray> {
            ff::dataFrame(hex("0100") + payload.mid(32, 32)), ff::dataFrame(hex("0200") + payload.mid(64)) }));
    ASSERT_EQ(progress.size(), 2);
    EXPECT_EQ(progress[0], (QList<QVariant> { 1, 3 }));
    EXPECT_EQ(progress[1], (QList<QVariant> { 2, 3 }));
    link.reply("0d0a7003900000 0d0a");
    // The CRC covers the payload alone, without the index bytes of the packets.
    EXPECT_EQ(link.takeFrames(), QList<QByteArray> { ff::verifyFrame(Crc16::xmodem(payload)) });
    EXPECT_EQ(progress.size(), 2) << "the last acknowledgement posts no progress";
    // The cursor is back at the start once the verify frame is out, ready for another transfer.
    EXPECT_EQ(exchange.getnowNum(), 0);
    link.reply("0d0a700388 0001 0d0a");
    ASSERT_EQ(verdicts.size(), 1);
    EXPECT_TRUE(verdicts[0][0].toBool());
    EXPECT_FALSE(state.isUpdateFirmware());
}

TEST_F(Exchange, VerifyFrameOfTheNineDigits)
{
    startAndRequest(QByteArray("123456789"));
    link.takeFrames();
    link.reply("0d0a7003900000 0d0a");
    EXPECT_EQ(link.takeFrames(), QList<QByteArray> { hex("0d0a70038 8c331 0d0a") });
    EXPECT_TRUE(progress.isEmpty()) << "one packet: no progress";
}

TEST_F(Exchange, AcknowledgementsAndVerdictsWaitForTheFlag)
{
    // Three phases follow: before a transfer, after a success and after a removal. In each the
    // flag is clear, so acknowledgements and verdicts must have no effect.
    exchange.setUpdataWFBin(counting(40));
    // Before the payload request: nothing is sent for 90 or 88.
    link.reply("0d0a7003900000 0d0a");
    link.reply("0d0a700388 0001 0d0a");
    EXPECT_TRUE(link.sent.isEmpty());
    EXPECT_TRUE(verdicts.isEmpty());

    startAndRequest(counting(40));
    link.takeFrames();
    // The verdict is accepted although no packet was acknowledged: the exchange does not check
    // that the transfer was complete.
    link.reply("0d0a700388 0001 0d0a"); // passes: the flag clears
    EXPECT_EQ(verdicts.size(), 1);
    link.reply("0d0a7003900000 0d0a");
    link.reply("0d0a700388 0000 0d0a");
    EXPECT_TRUE(link.sent.isEmpty()) << "after a success";
    EXPECT_EQ(verdicts.size(), 1);

    startAndRequest(counting(40));
    link.takeFrames();
    // A removal in the middle of a transfer clears the flag without reporting a verdict, so the
    // count stays at one.
    link.leave(QStringLiteral("pedal"));
    EXPECT_FALSE(state.isUpdateFirmware());
    link.reply("0d0a7003900000 0d0a");
    link.reply("0d0a700388 0000 0d0a");
    EXPECT_TRUE(link.sent.isEmpty()) << "after a removal";
    EXPECT_EQ(verdicts.size(), 1);
}

TEST_F(Exchange, VerdictWithOtherBytesChangesNothing)
{
    startAndRequest(counting(10));
    link.takeFrames();
    for (const char* r : { "0d0a700388 0101 0d0a", "0d0a700388 0002 0d0a", "0d0a700388 00ff 0d0a" })
        link.reply(QByteArray(r).replace(' ', "").constData());
    // Only 00 01 and 00 00 are verdicts. After anything else the exchange keeps waiting, so the
    // real verdict below still counts.
    EXPECT_TRUE(verdicts.isEmpty());
    EXPECT_TRUE(state.isUpdateFirmware());
    link.reply("0d0a700388 0000 0d0a");
    ASSERT_EQ(verdicts.size(), 1);
    EXPECT_FALSE(verdicts[0][0].toBool());
    EXPECT_TRUE(state.isUpdateFirmware()) << "a failed verify keeps the flag";
}

TEST_F(Exchange, RepeatedPayloadRequestResendsThePacketAtTheCursor)
{
    const QByteArray payload = counting(100);
    startAndRequest(payload);
    // 100 bytes make four packets. Two acknowledgements move the cursor to 2, so the repeated
    // request sends index 2 again, payload bytes 64 to 95.
    link.reply("0d0a7003900000 0d0a");
    link.reply("0d0a7003900000 0d0a");
    link.takeFrames();
    link.reply("0d0a7003870002 0d0a");
    EXPECT_EQ(link.takeFrames(), QList<QByteArray> { ff::dataFrame(hex("0200") + payload.mid(64, 32)) });
    // Still four: the repeated request must not append the packets a second time.
    EXPECT_EQ(exchange.arrayDataUpdate().size(), 4);
}

TEST_F(Exchange, ReadyMessageOnlyAfterARemoval)
{
    link.reply("0d0a70038755aa0d0a");
    EXPECT_TRUE(link.sent.isEmpty()) << "no removal seen in this run";
    link.leave(QStringLiteral("pedal"));
    link.arrive(QStringLiteral("pedal"));
    link.reply("0d0a70038755aa0d0a");
    // The first ready message uses up the removal, so this second one gets no answer.
    link.reply("0d0a70038755aa0d0a");
    EXPECT_EQ(link.takeFrames(), QList<QByteArray> { ff::establishFrame() }) << "once per removal";
}

TEST_F(Exchange, AcknowledgementOutsideThePacketListIsIgnored)
{
    // A payload request with no list yet: set the flag by hand as a stale list would.
    state.setIsUpdateFirmware(true);
    // With an empty list even cursor 0 is out of range.
    link.reply("0d0a7003900000 0d0a");
    EXPECT_TRUE(link.sent.isEmpty());
    // A cursor beyond a shorter list (left by an earlier image).
    startAndRequest(counting(64));
    link.takeFrames();
    // 64 bytes make two packets, so only 0 and 1 are valid. The acknowledgement must leave the
    // cursor at 5 and must not read past the list.
    exchange.setnowNum(5);
    link.reply("0d0a7003900000 0d0a");
    EXPECT_TRUE(link.sent.isEmpty());
    EXPECT_EQ(exchange.getnowNum(), 5);
    EXPECT_TRUE(progress.isEmpty());
}

TEST_F(Exchange, EmptyPayloadSendsNoPacket)
{
    QSignalSpy needed(&exchange, &FirmwareExchange::payloadNeeded);
    QSignalSpy empty(&exchange, &FirmwareExchange::emptyPayload);
    startAndRequest(QByteArray());
    EXPECT_EQ(needed.size(), 1) << "an empty stored payload counts as none";
    // Drops the start and establish frames, so the check on sent below concerns providePayload
    // alone.
    link.takeFrames();
    exchange.providePayload(QByteArray());
    EXPECT_EQ(empty.size(), 1);
    EXPECT_TRUE(link.sent.isEmpty());
    EXPECT_TRUE(exchange.arrayDataUpdate().isEmpty());
}

TEST_F(Exchange, HardwareInformationAtAnyTime)
{
    QSignalSpy info(&exchange, &FirmwareExchange::hardwareInformation);
    exchange.queryHardwareCommand();
    EXPECT_EQ(link.takeFrames(), QList<QByteArray> { hex("0d0a7003c000000d0a") });
    // Byte 11 is the version, 0x32 or "2", and the ten bytes from 12 on are the serial. N is 0x12
    // = 18: the type byte, six zeros, the version and the serial.
    link.reply("0d0a7012c1000000000000 32 000aff0100000000 0007 0d0a");
    ASSERT_EQ(info.size(), 1);
    const auto hw = info[0][0].value<ff::HardwareInfo>();
    EXPECT_EQ(hw.firmwareString, QStringLiteral("2"));
    EXPECT_EQ(hw.SelialNoString, QStringLiteral("0102551000007"));
}

TEST_F(Exchange, SendsGoToTheDeviceThatArrivedLastAndNowhereAfterARemoval)
{
    link.arrive(QStringLiteral("second"));
    exchange.queryHardwareCommand();
    ASSERT_EQ(link.sent.size(), 1);
    EXPECT_EQ(link.sent[0].first, QStringLiteral("second"));
    link.leave(QStringLiteral("pedal")); // either one leaving leaves no current device
    // Forgets the query sent to the second device, so that only a new send could fill the list.
    link.sent.clear();
    exchange.queryHardwareCommand();
    EXPECT_TRUE(link.sent.isEmpty());
    EXPECT_EQ(exchange.getisOne(), true);
}

TEST_F(Exchange, RefusedReportIsReported)
{
    QSignalSpy refused(&exchange, &FirmwareExchange::sendRefused);
    // The device stays current, so the sends are attempted and turned down. Each refused send
    // gives its own signal.
    link.refuse = true;
    exchange.queryHardwareCommand();
    exchange.sendUpdateFirmwareCommand();
    EXPECT_EQ(refused.size(), 2);
}

} // namespace
