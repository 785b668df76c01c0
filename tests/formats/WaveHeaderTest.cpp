// A file in the pedal's own format goes to the pedal byte for byte only when its header tells
// the truth; a lying header would reach the pedal disagreeing with the record and block map.
#include "formats/WaveHeader.h"

#include "../device/VolumeFixture.h"
#include "TestSupport.h"
#include "formats/BlockMap.h"
#include "formats/LittleEndian.h"
#include "formats/TrackRecord.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <ostream>
#include <span>

namespace {

// A tenth of a second at 44100 Hz. With four bytes a frame the audio is 17640 bytes, so a whole
// pedal file is 17684 with its 44-byte header.
constexpr int kFrames = 4410;

// Gives the bytes of a good pedal file, or an empty array when it could not be written.
QByteArray pedalFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.wav"));
    // The file is read while `dir` still lives; its destructor removes the folder as soon as the
    // result has been built.
    return testsupport::writePedalWav(path, kFrames / 44100.0) ? testsupport::readAll(path) : QByteArray();
}

// One false header field, placed by its offset from the start of the file. The offsets hold only
// for the plain 44-byte header, where "fmt " comes first and "data" follows at once.
struct Lie {
    const char* name;
    int offset;
    int width; // 2 or 4 bytes
    // Wider than the field itself, so that 0xFFFFFFFF and the marker -1 stay different values.
    qint64 value; // -1: twice the true value
    const char* reason; // part of the problem text
};

// Test names show the case, not its bytes.
void PrintTo(const Lie& c, std::ostream* os)
{
    *os << c.name;
}

// Each row spoils one field and leaves the others and the audio true. In DataSizeDoubled, for
// instance, 17640 becomes 35280 while the file keeps its 17684 bytes.
const Lie kLies[] = {
    { "DataSizeFFFFFFFF", 40, 4, 0xFFFFFFFF, "data chunk declares" },
    { "DataSizeDoubled", 40, 4, -1, "data chunk declares" },
    { "RiffSizeZero", 4, 4, 0, "RIFF size" },
    { "BlockAlignZero", 32, 2, 0, "block alignment" },
    { "BlockAlignThree", 32, 2, 3, "block alignment" },
    { "ByteRateZero", 28, 4, 0, "byte rate" },
};

// Works on its own copy and overwrites in place, so the length stays that of the honest file and
// only the header disagrees.
QByteArray withLie(QByteArray bytes, const Lie& lie)
{
    const auto span = std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), static_cast<size_t>(bytes.size()));
    if (lie.width == 4) {
        // The -1 marker is understood here alone: a row of width 2 must give its value outright.
        const std::uint32_t v = lie.value < 0 ? 2 * le::getU32(span, static_cast<size_t>(lie.offset))
                                              : static_cast<std::uint32_t>(lie.value);
        le::putU32(span, static_cast<size_t>(lie.offset), v);
    } else {
        le::putU16(span, static_cast<size_t>(lie.offset), static_cast<std::uint16_t>(lie.value));
    }
    return bytes;
}

class LyingHeaderTest : public ::testing::TestWithParam<Lie> {
protected:
    VolumeFixture vol;
    QTemporaryDir files;
};

TEST_P(LyingHeaderTest, IsNotTakenForThePedalsFormat)
{
    const QByteArray honest = pedalFile();
    // Catches a failed pedalFile() as well as a longer header, in which the offsets of the table
    // would hit the wrong fields.
    ASSERT_EQ(honest.size(), 44 + 4 * kFrames);
    const QString path = files.filePath(QStringLiteral("lie.wav"));
    ASSERT_TRUE(testsupport::writeAll(path, withLie(honest, GetParam())));
    QString why;
    EXPECT_FALSE(WaveHeader::isTruePedalFile(path, &why));
    // The refusal must name the spoiled field; a file turned down for another reason would prove
    // nothing about this row.
    EXPECT_TRUE(why.contains(QLatin1String(GetParam().reason))) << why.toStdString();
}

TEST_P(LyingHeaderTest, ImportWritesAHeaderThatAgreesWithTheRecord)
{
    vol.addBank(QStringLiteral("BANK2"), QStringLiteral("Old"), 1.0, 2);
    const QString path = files.filePath(QStringLiteral("Lie.wav"));
    ASSERT_TRUE(testsupport::writeAll(path, withLie(pedalFile(), GetParam())));
    const auto r = testsupport::runBrumoctl(
        { QStringLiteral("--volume"), vol.root(), QStringLiteral("import"), QStringLiteral("BANK2"), path });
    // The audio itself is sound: it is converted, and the pedal gets a header that tells the truth.
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QString loop = vol.loopPath(QStringLiteral("BANK2"));
    QString why;
    // The same check that refuses the imported file must accept what the import wrote.
    EXPECT_TRUE(WaveHeader::isTruePedalFile(loop, &why)) << why.toStdString();
    const TrackRecord record = TrackRecord::fromBytes(vol.record(QStringLiteral("BANK2")));
    const auto fields = WaveHeader::readFile(loop);
    ASSERT_TRUE(fields.has_value());
    // Record and header are compared with each other first, then with the 17640 bytes that went
    // in, so the two cannot pass by sharing one wrong length. The block map is then derived from
    // that length.
    EXPECT_EQ(record.totaltime(), fields->dataSize);
    EXPECT_EQ(record.totaltime(), static_cast<std::uint32_t>(4 * kFrames));
    EXPECT_EQ(testsupport::readAll(vol.bank(QStringLiteral("BANK2")) + QStringLiteral("/SYS.SYS")),
        BlockMap::forAudioBytes(record.totaltime()));
}

INSTANTIATE_TEST_SUITE_P(Header, LyingHeaderTest, ::testing::ValuesIn(kLies),
    [](const ::testing::TestParamInfo<Lie>& info) { return std::string(info.param.name); });

TEST(WaveHeaderTest, AnHonestPedalFileIsCopiedByteForByte)
{
    VolumeFixture vol;
    vol.addBank(QStringLiteral("BANK0"), QStringLiteral("Old"), 1.0, 0);
    QTemporaryDir files;
    const QString path = files.filePath(QStringLiteral("Honest.wav"));
    const QByteArray honest = pedalFile();
    ASSERT_TRUE(testsupport::writeAll(path, honest));
    EXPECT_TRUE(WaveHeader::isTruePedalFile(path));
    const auto r = testsupport::runBrumoctl(
        { QStringLiteral("--volume"), vol.root(), QStringLiteral("import"), QStringLiteral("BANK0"), path });
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(testsupport::readAll(vol.loopPath(QStringLiteral("BANK0"))), honest);
}

TEST(WaveHeaderTest, FieldsAreReadWhereverTheChunksStand)
{
    // A LIST chunk before "fmt " and an odd-sized chunk (with its pad byte) before "data".
    QByteArray b("RIFF\0\0\0\0WAVELIST\x03\0\0\0abc\0fmt \x10\0\0\0", 32);
    // The array before this line is 32 bytes: 12 of RIFF and WAVE, 12 of LIST (8 of header, 3 of
    // content, 1 pad), then the "fmt " id and size, whose 16-byte body is built here.
    QByteArray fmt(16, '\0');
    auto fs = std::span(reinterpret_cast<std::uint8_t*>(fmt.data()), 16);
    le::putU16(fs, 0, 1);
    le::putU16(fs, 2, 2);
    le::putU32(fs, 4, 48000);
    le::putU32(fs, 8, 192000);
    le::putU16(fs, 12, 4);
    le::putU16(fs, 14, 16);
    b += fmt + QByteArray("junk\x01\0\0\0x\0data\x08\0\0\0", 18) + QByteArray(8, '\0');
    const auto f = WaveHeader::parse(b, b.size());
    ASSERT_TRUE(f.has_value());
    // The offset is that of the chunk's id, 12 + 12 = 24, not of its body.
    EXPECT_EQ(f->fmtOffset, 24);
    EXPECT_EQ(f->sampleRate, 48000u);
    EXPECT_EQ(f->channels, 2);
    // This offset is that of the audio itself, past the id and size: byte 66 of 74. Without the
    // pad byte after "junk" the reader would look for "data" one byte early.
    EXPECT_EQ(f->dataOffset, b.size() - 8);
    EXPECT_EQ(f->dataSize, 8u);
    // Parsing and judging are separate steps: a 48000 Hz file parses well and is still not the
    // pedal's format.
    EXPECT_FALSE(WaveHeader::pedalFormatProblem(*f).isEmpty());
    EXPECT_FALSE(WaveHeader::parse("RIFX\0\0\0\0WAVE", 12).has_value());
}

} // namespace
