// brumoctl's firmware commands end to end, against the demo pedal kept in a cache folder of
// the test's own.
#include "TestSupport.h"
#include "firmware/FirmwareImage.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using testsupport::runBrumoctl;

const QString kNotCompatible = QStringLiteral("The current firmware file is not compatible with your device.\n");
const QString kFailed = QStringLiteral("Firmware update failed. Please try again.\n");

class FirmwareCli : public ::testing::Test {
protected:
    QStringList env() const { return { QStringLiteral("XDG_CACHE_HOME=") + dir.filePath(QStringLiteral("cache")) }; }
    QString pedalImage() const
    {
        return dir.filePath(QStringLiteral("cache/VARNOK/Brumo/demo-pedal-hid/firmware.bin"));
    }
    QString write(const QString& name, const QByteArray& bytes) const
    {
        const QString path = dir.filePath(name);
        testsupport::writeAll(path, bytes);
        return path;
    }
    static QByteArray payload(int n)
    {
        QByteArray b;
        for (int i = 0; i < n; ++i)
            b.append(static_cast<char>((i * 37 + 11) & 0xFF));
        return b;
    }
    QTemporaryDir dir;
};

TEST_F(FirmwareCli, DemoUpdateWritesExactlyThePayload)
{
    const QByteArray bytes = payload(32 * 40 + 9);
    const auto r = runBrumoctl({ QStringLiteral("--demo"), QStringLiteral("firmware"), QStringLiteral("update"),
                                   write("fw.bin", FirmwareImage::makeImage(bytes)) },
        env());
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_EQ(r.out, QByteArray("Firmware update successful.\n"));
    EXPECT_TRUE(r.err.contains("100% 41/41")) << r.err.constData();
    EXPECT_EQ(testsupport::readAll(pedalImage()), bytes);

    // The pedal keeps it: another process sees the same pedal.
    const auto info
        = runBrumoctl({ QStringLiteral("--demo"), QStringLiteral("firmware"), QStringLiteral("info") }, env());
    EXPECT_EQ(info.exitCode, 0) << info.err.constData();
    EXPECT_EQ(info.out, QByteArray("firmware\t1\nserial\t2026121609\n"));
    EXPECT_EQ(testsupport::readAll(pedalImage()), bytes);
}

TEST_F(FirmwareCli, RefusedImagesSendNothing)
{
    QByteArray wrongSum = FirmwareImage::makeImage(payload(100));
    wrongSum[17] = static_cast<char>(wrongSum[17] ^ 1);
    QByteArray upper = FirmwareImage::makeImage(payload(100));
    upper.replace(0, 6, "BRUMO+");
    QDir(dir.path()).mkdir(QStringLiteral("folder.bin"));
    struct Case {
        QString file;
        QString message;
    };
    const Case cases[] = {
        { write("sum.bin", wrongSum), kNotCompatible },
        { write("upper.bin", upper), kNotCompatible },
        { write("short.bin", QByteArray("brumo+")), kFailed },
        { dir.filePath(QStringLiteral("folder.bin")), kFailed },
        { dir.filePath(QStringLiteral("missing.bin")), kFailed },
        // A header with nothing after it: there is no packet to send.
        { write("empty.bin", FirmwareImage::makeImage(QByteArray())), kFailed },
    };
    for (const Case& c : cases) {
        // check and update agree on every file, and both name the cause on a second line.
        for (const QString& command : { QStringLiteral("update"), QStringLiteral("check") }) {
            const auto r
                = runBrumoctl({ QStringLiteral("--demo"), QStringLiteral("firmware"), command, c.file }, env());
            SCOPED_TRACE(qPrintable(c.file + QLatin1Char(' ') + command));
            EXPECT_EQ(r.exitCode, 1);
            const QStringList lines = QString::fromUtf8(r.err).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            ASSERT_EQ(lines.size(), 2) << r.err.constData();
            EXPECT_EQ(lines.first() + QLatin1Char('\n'), c.message);
            if (command == QStringLiteral("update")) {
                EXPECT_TRUE(lines.last().endsWith(QStringLiteral("The pedal was not touched."))) << r.err.constData();
            }
            EXPECT_TRUE(r.out.isEmpty());
        }
    }
    EXPECT_FALSE(QFile::exists(pedalImage())) << "the pedal received no image";
}

TEST_F(FirmwareCli, CheckSaysCompatible)
{
    const auto r = runBrumoctl({ QStringLiteral("firmware"), QStringLiteral("check"),
        write("ok.bin", FirmwareImage::makeImage(QByteArray(300, '\xff'))) });
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, QByteArray("compatible\n"));
    EXPECT_EQ(runBrumoctl({ QStringLiteral("firmware"), QStringLiteral("check") }).exitCode, 2);
}

TEST_F(FirmwareCli, DevicesListsTheDemoPedalsHidInterface)
{
    const auto r = runBrumoctl({ QStringLiteral("--demo"), QStringLiteral("devices") }, env());
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_TRUE(r.out.contains("\nhid\tsim/brumo-hid\tVARNOK-BRUMO+\n")) << r.out.constData();

    const auto j
        = runBrumoctl({ QStringLiteral("--demo"), QStringLiteral("--json"), QStringLiteral("devices") }, env());
    ASSERT_EQ(j.exitCode, 0);
    const QJsonArray hid = QJsonDocument::fromJson(j.out).object().value(QStringLiteral("hid")).toArray();
    ASSERT_EQ(hid.size(), 1);
    EXPECT_EQ(hid.at(0).toObject().value(QStringLiteral("path")).toString(), QStringLiteral("sim/brumo-hid"));
    EXPECT_EQ(hid.at(0).toObject().value(QStringLiteral("manufacturer")).toString(), QStringLiteral("VARNOK-BRUMO+"));
}

} // namespace
