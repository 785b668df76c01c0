#include "BrumoModel.h"

#include "SafeFile.h"
#include "VolumeLayout.h"
#include "firmware/FirmwareImage.h"
#include "platform/Logging.h"

#include <QFileInfo>
#include <QUrl>

std::optional<int> BrumoModel::bankNumber() const
{
    return VolumeLayout::bankNumber(FolderMusicName);
}

QString BrumoModel::recordPath() const
{
    return VolumeLayout::recordPath(MusicStr, FolderMusicName);
}

QString BrumoModel::loopPath() const
{
    return VolumeLayout::loopPath(MusicStr);
}

QString BrumoModel::timeText() const
{
    if (!musicDicInfor)
        return QStringLiteral("0");
    return musicDicInfor->value(QStringLiteral("time"), QStringLiteral("0"));
}

QMap<QString, QString> BrumoModel::loopEntry(const QString& loopPath, double seconds)
{
    QMap<QString, QString> entry;
    entry.insert(QStringLiteral("name"), QFileInfo(loopPath).completeBaseName());
    // asprintf ignores the locale: the decimal point is always ".".
    entry.insert(QStringLiteral("time"), QString::asprintf("%f", seconds));
    entry.insert(QStringLiteral("url"), QUrl::fromLocalFile(loopPath).toString(QUrl::FullyEncoded));
    return entry;
}

bool BrumoModel::writeName(const QString& name, QString* error)
{
    TrackRecord renamed = infor;
    renamed.setName(name);
    QString why;
    if (!SafeFile::write(recordPath(), renamed.toBytes(), &why)) {
        qCDebug(lcDevice) << "create file failed" << recordPath() << why;
        if (error)
            *error = why;
        return false;
    }
    infor = renamed;
    qCDebug(lcDevice) << "create file sucess" << recordPath();
    return true;
}

void BrumoModel::firmwarebinDownload(const QString& url, const QString& localPath, ServerDownload::Completion done)
{
    ServerDownload::start(url, localPath, std::move(done));
}

quint16 BrumoModel::checkUpdateFirmware(const QByteArray& bytes)
{
    const quint16 sum = FirmwareImage::payloadSum(bytes);
    qCDebug(lcHid) << qPrintable(QString::asprintf("%hu", sum));
    return sum;
}
