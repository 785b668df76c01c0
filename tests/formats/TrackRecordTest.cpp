/*
 * Pins the bytes of a 51-byte track record: how an import fills it, how a rename changes it, and
 * how names and files of odd length are read back. The expected values are written as raw bytes,
 * so a change of layout fails here even if writing and reading still agree with each other.
 * Further tests cover what surrounds a record on the volume: the block map sized from the audio,
 * the accepted bank names and paths, and the file write that replaces a record.
 */
#include "formats/TrackRecord.h"

#include "TestSupport.h"
#include "formats/BlockMap.h"
#include "formats/VolumeLayout.h"
#include "platform/SafeFile.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

QByteArray hex(const char* h)
{
    return QByteArray::fromHex(h);
}

TEST(TrackRecord, PosBytesForRows)
{
    struct Case {
        int row;
        const char* pos;
    };
    // The row is written in decimal digits from byte 2 on, and zeros fill the rest of the five
    // bytes. Row 10 therefore takes one byte more than row 9, and the field does not grow.
    for (const Case& c :
        { Case { 0, "303a300000" }, Case { 3, "303a330000" }, Case { 9, "303a390000" }, Case { 10, "303a313000" } }) {
        const TrackRecord r = TrackRecord::forImport(c.row, 0, QStringLiteral("x"));
        EXPECT_EQ(r.pos(), hex(c.pos)) << "row " << c.row;
    }
}

TEST(TrackRecord, ImportFieldsAreLittleEndianAndPacked)
{
    // Four different bytes in the number make a wrong byte order visible: 0x01020304 must be
    // stored as 04 03 02 01.
    const TrackRecord r = TrackRecord::forImport(2, 0x01020304u, QStringLiteral("Intro"));
    const QByteArray b = r.toBytes();
    // 5 + 4 + 1 + 8 + 1 + 32 = 51, with no padding between the fields.
    ASSERT_EQ(b.size(), 51);
    EXPECT_EQ(b.mid(5, 4), hex("04030201"));
    EXPECT_EQ(b.at(9), 1);
    EXPECT_EQ(b.mid(10, 8), QByteArray(8, '\0'));
    EXPECT_EQ(b.at(18), 1);
    EXPECT_EQ(b.mid(19, 32), QByteArray("Intro") + QByteArray(27, '\0'));
}

TEST(TrackRecord, BlockMapSizes)
{
    struct Case {
        std::uint32_t bytes;
        std::uint32_t blocks;
    };
    // Blocks hold 12288 bytes and a started block counts whole: 12288 bytes need 1, 12289 need 2,
    // and 176400 / 12288 = 14.4 gives 15. No audio gives an empty map.
    for (const Case& c : { Case { 0, 0 }, Case { 1, 1 }, Case { 12288, 1 }, Case { 12289, 2 }, Case { 176400, 15 },
             Case { 222264000, 18088 } }) {
        EXPECT_EQ(BlockMap::blockCount(c.bytes), c.blocks) << c.bytes;
        const QByteArray map = BlockMap::forAudioBytes(c.bytes);
        EXPECT_EQ(map.size(), static_cast<qsizetype>(c.blocks));
        // The map has one byte per block, and each of them is 1.
        EXPECT_EQ(map.count('\x01'), map.size());
    }
}

TEST(TrackRecord, RenameKeepsBytesAfterTheTerminator)
{
    TrackRecord r = TrackRecord::forImport(5, 100, QStringLiteral("Intro"));
    r.setName(QStringLiteral("Go"));
    // Writing "Go" and its terminator covers the first three bytes of "Intro", so "ro" stays
    // behind the zero. The length 6 is given because the literal contains a zero that would
    // otherwise end it.
    EXPECT_EQ(r.toBytes().mid(19, 6), QByteArray("Go\0ro\0", 6));
    EXPECT_EQ(r.name(), QStringLiteral("Go"));
    // Everything but the name survives a rename.
    EXPECT_EQ(r.totaltime(), 100u);
    EXPECT_EQ(r.pos(), hex("303a350000"));
}

TEST(TrackRecord, NameDecoding)
{
    struct Case {
        QByteArray nameField; // 32 bytes
        std::optional<QString> expected;
    };
    // A name that fills all 32 bytes has no terminator, so reading must stop at the end of the
    // field.
    const QByteArray full32(32, 'A');
    // The bytes ff and fe do not occur in UTF-8. Such a name reads as no value, which differs from
    // the empty name of an all-zero field.
    QByteArray invalid = QByteArray("ab\xff\xfe", 4) + QByteArray(28, '\0');
    const Case cases[] = {
        { QByteArray(32, '\0'), QString() },
        { full32, QString(32, QLatin1Char('A')) },
        { invalid, std::nullopt },
        { QByteArray("Caf\xc3\xa9", 5) + QByteArray(27, '\0'), QStringLiteral("Caf\u00e9") },
    };
    for (const Case& c : cases) {
        // The name starts at offset 19, and the fields before it do not affect decoding.
        QByteArray bytes(19, '\0');
        bytes += c.nameField;
        EXPECT_EQ(TrackRecord::fromBytes(bytes).name(), c.expected) << c.nameField.toHex().constData();
    }
}

TEST(TrackRecord, ANameThatStartsWithAByteOrderMarkKeepsIt)
{
    // UTF-8 decoders drop a leading U+FEFF by default; the name shown and renamed must keep it,
    // or renaming a track to the name it shows would change the record.
    QByteArray bytes = TrackRecord::forImport(2, 8, QStringLiteral("\uFEFFIntro")).toBytes();
    // The mark takes three of the 32 name bytes, so it also counts towards the length limit.
    EXPECT_EQ(bytes.mid(19, 3), QByteArray("\xef\xbb\xbf"));
    const TrackRecord r = TrackRecord::fromBytes(bytes);
    ASSERT_TRUE(r.name().has_value());
    EXPECT_EQ(*r.name(), QStringLiteral("\uFEFFIntro"));
    TrackRecord renamed = r;
    renamed.setName(*r.name());
    // Renaming to the name just read must give back the same bytes, including those after the
    // terminator.
    EXPECT_EQ(renamed.toBytes(), bytes);
}

TEST(TrackRecord, LongNamesAreCutAtCharacterBoundary)
{
    // 31 ASCII bytes + a 2-byte character would be 33 bytes: the character is dropped whole.
    const QString name = QString(31, QLatin1Char('a')) + QStringLiteral("\u00e9");
    const TrackRecord r = TrackRecord::forImport(0, 0, name);
    EXPECT_EQ(r.name(), QString(31, QLatin1Char('a')));
    // Exactly 32 bytes has no terminator and reads back whole.
    const TrackRecord r2 = TrackRecord::forImport(0, 0, QString(30, QLatin1Char('b')) + QStringLiteral("\u00e9"));
    EXPECT_EQ(r2.name(), QString(30, QLatin1Char('b')) + QStringLiteral("\u00e9"));
}

TEST(TrackRecord, ReadingFilesOfOddSizes)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("BANK1.INF"));
    struct Case {
        int size;
    };
    // Empty, shorter than a record, exact, and longer. A file of 7 bytes is filled up with 44
    // zeros; of 60 bytes the last 9 are ignored.
    for (int size : { 0, 7, 51, 60 }) {
        QByteArray content(size, '\0');
        for (int i = 0; i < size; ++i)
            content[i] = static_cast<char>(i + 1);
        // The content counts up from 1 and holds no zero, so the filled-up part cannot be mistaken
        // for data from the file.
        ASSERT_TRUE(testsupport::writeAll(path, content));
        const auto r = TrackRecord::readFile(path);
        ASSERT_TRUE(r.has_value()) << size;
        const QByteArray b = r->toBytes();
        EXPECT_EQ(b.size(), 51);
        EXPECT_EQ(b.left(std::min(size, 51)), content.left(51));
        EXPECT_EQ(b.mid(std::min(size, 51)), QByteArray(51 - std::min(size, 51), '\0'));
    }
    EXPECT_FALSE(TrackRecord::readFile(dir.filePath(QStringLiteral("missing.INF"))).has_value());
    EXPECT_FALSE(TrackRecord::readFile(dir.path()).has_value()); // a folder is not a record
}

TEST(VolumeLayout, OnlyTheElevenCodesAreBanks)
{
    // Bank 0 is valid, so callers must test whether there is a value, not whether the number is
    // nonzero.
    EXPECT_EQ(VolumeLayout::bankNumber(QStringLiteral("BANK0")), 0);
    EXPECT_EQ(VolumeLayout::bankNumber(QStringLiteral("BANK10")), 10);
    // Rejected are lower case, a leading zero, a number past 10, no number, a sign and a leading
    // space; a plain number conversion would let several of these through.
    for (const char* name : { "bank3", "BANK03", "BANK11", "BANK", "BANK-1", " BANK1" })
        EXPECT_FALSE(VolumeLayout::bankNumber(QString::fromLatin1(name)).has_value()) << name;
    // The root ends with a slash, and the joined path must not contain two in a row.
    EXPECT_EQ(
        VolumeLayout::recordPath(VolumeLayout::bankFolderPath(QStringLiteral("/media/BRUMO/"), QStringLiteral("BANK3")),
            QStringLiteral("BANK3")),
        QStringLiteral("/media/BRUMO/BANK3/BANK3.INF"));
}

TEST(SafeFile, ReplacesWholeAndLeavesNoTemporary)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("BANK0.INF"));
    ASSERT_TRUE(testsupport::writeAll(path, "old"));
    ASSERT_TRUE(SafeFile::write(path, "new content"));
    EXPECT_EQ(testsupport::readAll(path), QByteArray("new content"));
    // Hidden files are listed too, so a leftover temporary with a leading dot would be caught.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList { QStringLiteral("BANK0.INF") });
}

TEST(SafeFile, FailureLeavesNothingBehind)
{
    QTemporaryDir dir;
    // The bank folder vanished (pedal pulled): the write fails and says why.
    const QString path = dir.filePath(QStringLiteral("BANK0/BANK0.INF"));
    QString error;
    EXPECT_FALSE(SafeFile::write(path, "new", &error));
    EXPECT_FALSE(error.isEmpty());
    // The missing folder is not created by the write either: the directory stays completely empty.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).isEmpty());
}

} // namespace
