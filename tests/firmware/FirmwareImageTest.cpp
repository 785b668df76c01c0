// The firmware image file and its checks, on files the test writes byte by byte.
#include "firmware/FirmwareImage.h"

#include "TestSupport.h"
#include "device/BrumoModel.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

using V = FirmwareImage::Verdict;
using C = FirmwareImage::Cause;

// A header: signature, eleven unexamined bytes, the sum field as given.
QByteArray header(const QByteArray& signature, quint16 sumField, char filler = '\0')
{
    QByteArray h = signature;
    h.append(QByteArray(11, filler));
    h.append(static_cast<char>(sumField & 0xFF)).append(static_cast<char>(sumField >> 8));
    return h;
}

TEST(FirmwareImage, PayloadSum)
{
    EXPECT_EQ(BrumoModel::checkUpdateFirmware(QByteArray("abc")), 0x0126);
    EXPECT_EQ(BrumoModel::checkUpdateFirmware(QByteArray()), 0);
    // 300 x 0xFF = 76,500, wrapped at 65,536.
    EXPECT_EQ(BrumoModel::checkUpdateFirmware(QByteArray(300, '\xff')), 0x2AD4);
    EXPECT_EQ(FirmwareImage::makeImage(QByteArray(300, '\xff')).mid(17, 2), QByteArray("\xd4\x2a", 2));
}

struct ImageCase {
    const char* name;
    QByteArray file;
    V verdict;
    C cause;
    const char* headline; // for the file "image.bin"; none for a compatible one
};

class ImageChecks : public ::testing::TestWithParam<ImageCase> { };

TEST_P(ImageChecks, Verdict)
{
    const ImageCase& c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("image.bin"));
    ASSERT_TRUE(testsupport::writeAll(path, c.file));
    const FirmwareImage::Result r = FirmwareImage::load(path);
    EXPECT_EQ(r.verdict, c.verdict) << qPrintable(r.detail);
    EXPECT_EQ(r.cause, c.cause) << qPrintable(r.detail);
    EXPECT_EQ(r.headline, QString::fromUtf8(c.headline));
    if (c.verdict == V::Compatible) {
        EXPECT_EQ(r.payload, c.file.mid(19));
    } else {
        EXPECT_TRUE(r.payload.isEmpty());
        EXPECT_FALSE(r.detail.isEmpty()) << "a refusal always gives its particulars";
    }
}

const QByteArray kAbc = QByteArrayLiteral("abc");
const QByteArray kText = QByteArrayLiteral("These are the notes of the gig, saved with the wrong name.\n");
constexpr auto kNotAnImage = "image.bin is not a firmware image for the Brumo+.";
constexpr auto kDamaged = "image.bin is a damaged firmware image.";
constexpr auto kTooShort = "image.bin is too short to be a firmware image.";

// A text file or another device's image is "not a firmware image" whatever its bytes add up
// to; "damaged" is kept for a file with the signature whose firmware no longer adds up.
INSTANTIATE_TEST_SUITE_P(Files, ImageChecks,
    ::testing::Values(ImageCase { "Good", header("brumo+", 0x0126) + kAbc, V::Compatible, C::None, "" },
        ImageCase {
            "HeaderBytesSixToSixteenFree", header("brumo+", 0x0126, '\x5a') + kAbc, V::Compatible, C::None, "" },
        ImageCase {
            "UpperCaseSignature", header("BRUMO+", 0x0126) + kAbc, V::NotCompatible, C::NoSignature, kNotAnImage },
        ImageCase {
            "OneSignatureByteOff", header("brumo-", 0x0126) + kAbc, V::NotCompatible, C::NoSignature, kNotAnImage },
        ImageCase { "WrongSignatureAndWrongSum", header("brumo-", 0x0127) + kAbc, V::NotCompatible, C::NoSignature,
            kNotAnImage },
        ImageCase {
            "SumOneTooHigh", header("brumo+", 0x0127) + kAbc, V::NotCompatible, C::PayloadSumMismatch, kDamaged },
        ImageCase {
            "SumOneTooLow", header("brumo+", 0x0125) + kAbc, V::NotCompatible, C::PayloadSumMismatch, kDamaged },
        // The sum covers the payload only, never the header.
        ImageCase { "SumOverHeaderToo", header("brumo+", 0x0126 + 0x26 + 0x01) + kAbc, V::NotCompatible,
            C::PayloadSumMismatch, kDamaged },
        ImageCase { "WrappingSum", header("brumo+", 0x2AD4) + QByteArray(300, '\xff'), V::Compatible, C::None, "" },
        // Nothing to send: the pedal would wait in its updater for a packet that never comes, so
        // the check refuses it as the update does.
        ImageCase { "HeaderOnly", header("brumo+", 0), V::Unreadable, C::NoPayload, "image.bin holds no firmware." },
        ImageCase { "HeaderOnlySumNotZero", header("brumo+", 1), V::NotCompatible, C::PayloadSumMismatch, kDamaged },
        ImageCase { "EighteenBytes", header("brumo+", 0).left(18), V::NotCompatible, C::ShorterThanHeader, kTooShort },
        ImageCase { "SixBytes", QByteArray("brumo+"), V::NotCompatible, C::ShorterThanHeader, kTooShort },
        ImageCase { "Text", kText, V::NotCompatible, C::NoSignature, kNotAnImage },
        ImageCase { "ShortText", QByteArray("set list\n"), V::NotCompatible, C::NoSignature, kNotAnImage },
        ImageCase { "ShortOtherSignature", QByteArray("BRUMO"), V::NotCompatible, C::NoSignature, kNotAnImage },
        ImageCase { "EmptyFile", QByteArray(), V::NotCompatible, C::ShorterThanHeader, kTooShort }),
    [](const ::testing::TestParamInfo<ImageCase>& info) { return std::string(info.param.name); });

// The particulars behind the headlines: the numbers a user can check the file against.
TEST(FirmwareImage, RefusalsGiveTheirNumbers)
{
    EXPECT_EQ(FirmwareImage::check(QByteArray("brumo+")).detail,
        QStringLiteral("It is 6 bytes long; a Brumo+ firmware image has a 19-byte header and its firmware after it."));
    EXPECT_EQ(FirmwareImage::check(QByteArray("brumo+")).headline,
        QStringLiteral("The file is too short to be a firmware image."));
    QByteArray damaged = FirmwareImage::makeImage(kAbc);
    damaged[17] = 0x27;
    EXPECT_TRUE(FirmwareImage::check(damaged).detail.startsWith(
        QStringLiteral("Its firmware adds up to 294, its header says 295")));
}

TEST(FirmwareImage, FoldersAndMissingFilesAreUnreadable)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.bin")));
    EXPECT_EQ(FirmwareImage::load(dir.filePath(QStringLiteral("folder.bin"))).verdict, V::Unreadable);
    EXPECT_EQ(FirmwareImage::load(dir.filePath(QStringLiteral("missing.bin"))).verdict, V::Unreadable);
    EXPECT_EQ(FirmwareImage::messageFor(V::Unreadable), QStringLiteral("Firmware update failed. Please try again."));
    EXPECT_EQ(FirmwareImage::messageFor(V::NotCompatible),
        QStringLiteral("The current firmware file is not compatible with your device."));
}

// Files with no fixed size: read, they would block (a pipe) or never end (a device, a file that
// keeps growing). They are refused before a byte is read, and no read takes more than the
// largest image plus one byte.
TEST(FirmwareImage, OnlyRegularFilesAreReadAndNeverMoreThanTheLargestImage)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("pipe.bin"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const auto pipe = FirmwareImage::load(fifo);
    EXPECT_EQ(pipe.verdict, V::Unreadable);
    EXPECT_EQ(pipe.cause, C::NotARegularFile);

    // A private character device like /dev/zero (1, 5), made in the test's own folder.
    const QString device = dir.filePath(QStringLiteral("zero.bin"));
    if (::mknod(QFile::encodeName(device).constData(), S_IFCHR | 0600, makedev(1, 5)) == 0) {
        const auto zero = FirmwareImage::load(device);
        EXPECT_EQ(zero.verdict, V::Unreadable);
        EXPECT_EQ(zero.cause, C::NotARegularFile);
    }

    // 3 GiB that take no room: refused after reading at most the largest image.
    const QString sparse = dir.filePath(QStringLiteral("sparse.bin"));
    {
        QFile f(sparse);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write("brumo+"), 6);
        ASSERT_TRUE(f.resize(3LL * 1024 * 1024 * 1024));
    }
    const auto huge = FirmwareImage::load(sparse);
    EXPECT_EQ(huge.verdict, V::NotCompatible);
    EXPECT_EQ(huge.cause, C::TooLarge);
    EXPECT_EQ(huge.headline, QStringLiteral("sparse.bin is too large to be a firmware image for the Brumo+."));
    EXPECT_EQ(huge.detail,
        QStringLiteral("It is 3,221,225,472 bytes long; the largest image the pedal can take is 2,097,171 bytes."));

    // As large, but another kind of file: told as such, not by its size.
    const QString video = dir.filePath(QStringLiteral("video.bin"));
    {
        QFile f(video);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(3LL * 1024 * 1024 * 1024));
    }
    EXPECT_EQ(FirmwareImage::load(video).cause, C::NoSignature);

    const auto missing = FirmwareImage::load(dir.filePath(QStringLiteral("none.bin")));
    EXPECT_EQ(missing.cause, C::Missing);
}

TEST(FirmwareImage, PayloadsBeyondSixtyFiveThousandPacketsAreNotCompatible)
{
    // 65,536 packets still have indexes of their own; one byte more would repeat index 0.
    const QByteArray largest(FirmwareImage::kMaxPayload, '\x01');
    EXPECT_EQ(FirmwareImage::check(FirmwareImage::makeImage(largest)).verdict, V::Compatible);
    const QByteArray tooLarge(FirmwareImage::kMaxPayload + 1, '\x01');
    EXPECT_EQ(FirmwareImage::check(FirmwareImage::makeImage(tooLarge)).verdict, V::NotCompatible);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("large.bin"));
    ASSERT_TRUE(testsupport::writeAll(path, FirmwareImage::makeImage(tooLarge)));
    const auto refused = FirmwareImage::load(path);
    EXPECT_EQ(refused.verdict, V::NotCompatible);
    EXPECT_EQ(refused.detail,
        QStringLiteral("It is 2,097,172 bytes long; the largest image the pedal can take is 2,097,171 bytes."));
}

} // namespace
