#include "BrumoModel.h"

#include "BankFolder.h"
#include "SafeFile.h"
#include "VolumeLayout.h"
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
    if (!BankFolder::isReal(MusicStr)) {
        BankFolder::inspect(MusicStr, &why);
        if (why.isEmpty())
            why = QStringLiteral("%1 does not exist").arg(MusicStr);
        qCDebug(lcDevice) << "create file failed" << recordPath() << why;
        if (error)
            *error = why;
        return false;
    }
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
