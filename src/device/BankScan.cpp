#include "BankScan.h"

#include "BankFolder.h"
#include "BankLock.h"
#include "BankRepair.h"
#include "formats/LoopLength.h"
#include "formats/VolumeLayout.h"
#include "platform/LocalPath.h"
#include "platform/Logging.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <filesystem>
#include <system_error>

namespace BankScan {

namespace {

    // The names of the root's entries, or none when the folder cannot be read. QDir cannot tell
    // an unreadable folder from an empty one, and the retry depends on that difference.
    std::optional<QStringList> listEntries(const QString& root)
    {
        if (root.isEmpty())
            return std::nullopt;
        std::error_code ec;
        std::filesystem::directory_iterator it(std::filesystem::path(LocalPath::encode(root).toStdString()), ec);
        if (ec) {
            qCDebug(lcDevice) << "cannot list the volume" << root << QString::fromStdString(ec.message());
            return std::nullopt;
        }
        QStringList names;
        for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
            names.append(LocalPath::decode(QByteArray::fromStdString(it->path().filename().native())));
        }
        if (ec) {
            qCDebug(lcDevice) << "listing of the volume broke off" << root << QString::fromStdString(ec.message());
            return std::nullopt;
        }
        return names;
    }

} // namespace

BrumoModel readBank(const QString& volumeRoot, const QString& code)
{
    BrumoModel bank;
    bank.FolderMusicName = code;
    bank.MusicStr = VolumeLayout::bankFolderPath(volumeRoot, code);
    // A link to another bank, a file or another device's folder under a bank's name shows as
    // an empty bank: what it holds is not this bank's.
    if (!BankFolder::isReal(bank.MusicStr))
        return bank;
    if (const auto record = TrackRecord::readFile(bank.recordPath()))
        bank.infor = *record;
    const QString loop = bank.loopPath();
    if (LocalPath::kind(loop) != LocalPath::Kind::Missing)
        bank.musicDicInfor = BrumoModel::loopEntry(loop, LoopLength::seconds(loop));
    return bank;
}

std::optional<std::vector<BrumoModel>> scanVolume(const QString& volumeRoot, int writerWaitMs)
{
    const auto names = listEntries(volumeRoot);
    if (!names)
        return std::nullopt;
    // A write cut off by a kill or a pull is finished or undone before the banks are read, so
    // that no bank is shown with a record from one write and a loop from another.
    const QStringList unfinished = BankRepair::repairVolume(volumeRoot);
    std::vector<BrumoModel> banks;
    for (const QString& name : *names) {
        if (!VolumeLayout::bankNumber(name))
            continue;
        // Under the lock's shared form: a writer between its renames would show a record of
        // one write beside the loop of another.
        BankLock lock(volumeRoot, name);
        BankLock::Error why;
        if (!lock.acquireShared(writerWaitMs >= 0 ? writerWaitMs : BankLock::defaultTimeoutMs(), &why)
            && why.code != BankLock::Failure::ReadOnly)
            qCInfo(lcDevice).noquote() << "reading" << name << "without its lock:" << why.text;
        BrumoModel bank = readBank(volumeRoot, name);
        if (unfinished.contains(name)) {
            // Not what the bank will hold once it is settled: neither its record nor its loop.
            bank = BrumoModel();
            bank.FolderMusicName = name;
            bank.MusicStr = VolumeLayout::bankFolderPath(volumeRoot, name);
            bank.unfinished = true;
        }
        banks.push_back(std::move(bank));
    }
    std::sort(banks.begin(), banks.end(),
        [](const BrumoModel& a, const BrumoModel& b) { return *a.bankNumber() < *b.bankNumber(); });
    return banks;
}

} // namespace BankScan
