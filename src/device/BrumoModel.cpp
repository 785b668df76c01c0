#include "BrumoModel.h"

#include "BankFolder.h"
#include "BankLock.h"
#include "BankRepair.h"
#include "HistoryRecorder.h"
#include "formats/FirmwareImageLayout.h"
#include "formats/VolumeLayout.h"
#include "platform/Logging.h"
#include "platform/SafeFile.h"
#include "platform/VolumeFile.h"

#include <QCryptographicHash>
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
    const HistoryRecorder::Scope historyScope(QStringLiteral("rename"));
    QString why;
    // Read, changed and written under the bank's lock: the record on the pedal may be newer
    // than the one the last scan read (an import since then), and its other fields must
    // survive the rename.
    BankLock lock(QFileInfo(MusicStr).absolutePath(), FolderMusicName);
    if (BankLock::Error locked; !lock.acquire(BankLock::defaultTimeoutMs(), &locked)) {
        qCDebug(lcDevice) << "create file failed" << recordPath() << locked.text;
        if (error)
            *error = locked.text;
        return false;
    }
    auto fail = [&] {
        qCDebug(lcDevice) << "create file failed" << recordPath() << why;
        if (error)
            *error = why;
        return false;
    };
    // An unfinished import of this bank is settled first, so the name goes into the record
    // that stays.
    if (!BankRepair::repairBank(MusicStr, FolderMusicName, &why))
        return fail();
    BankRepair::repairVolume(QFileInfo(MusicStr).absolutePath(), FolderMusicName);
    if (!BankFolder::isReal(MusicStr)) {
        BankFolder::inspect(MusicStr, &why);
        if (why.isEmpty())
            why = QStringLiteral("%1 is not on the pedal").arg(FolderMusicName);
        return fail();
    }
    // The record is replaced by a rename in the bank folder, never written through its name:
    // a name that is a link, a FIFO or a hard link must not carry the write off the volume or
    // into another file. Such a name is refused rather than silently replaced.
    if (VolumeFile::inspect(recordPath(), &why) == VolumeFile::State::Refused)
        return fail();
    TrackRecord renamed = TrackRecord::readFile(recordPath()).value_or(infor);
    renamed.setName(name);
    // Only the record changes: the history keeps the old one (a few bytes, fine on any thread).
    HistoryLog::BankState after = HistoryLog::stateOf(MusicStr, FolderMusicName);
    after.recordSha1 = QCryptographicHash::hash(renamed.toBytes(), QCryptographicHash::Sha1);
    if (!HistoryRecorder::beforeChange(MusicStr, FolderMusicName, { false, true, false }, after, &why))
        return fail();
    SafeFile::StagedFile staged(recordPath());
    if (!staged.create(&why) || !staged.write(renamed.toBytes(), &why) || !staged.sync(&why) || !staged.commit(&why))
        return fail();
    SafeFile::syncFolder(MusicStr);
    infor = renamed;
    qCDebug(lcDevice) << "create file sucess" << recordPath();
    return true;
}

void BrumoModel::firmwarebinDownload(
    const QString& url, const QString& localPath, ServerDownload::Completion done, ServerDownload::Limits limits)
{
    ServerDownload::start(url, localPath, std::move(done), limits);
}

quint16 BrumoModel::checkUpdateFirmware(const QByteArray& bytes)
{
    const quint16 sum = FirmwareImageLayout::payloadSum(bytes);
    qCDebug(lcHid) << qPrintable(QString::asprintf("%hu", sum));
    return sum;
}
