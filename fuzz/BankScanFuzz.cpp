// The bank scan over a volume built from the input: records, loops and block maps of any
// content, bank folders that are files or links, names that only look like banks.
#include "BankScanInput.h"
#include "FuzzSupport.h"
#include "device/BankScan.h"
#include "formats/VolumeLayout.h"

#include <QDir>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>

namespace {

void clearVolume(const QString& root)
{
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(root.toStdString()), ec))
        std::filesystem::remove_all(entry.path(), ec);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::quiet();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace bankscaninput;
    using fuzzsupport::check;
    const QString root = fuzzsupport::scratchDir() + QStringLiteral("/volume");
    QDir().mkpath(root);
    clearVolume(root);

    // The last record file written to each real bank, as the scan must read it.
    std::map<int, QByteArray> records;
    for (const Entry& e : parse(data, size)) {
        const QString name = folderName(e.folder());
        const QString folder = root + QLatin1Char('/') + name;
        const std::optional<int> bank = VolumeLayout::bankNumber(name);
        const QString record = VolumeLayout::recordPath(folder, name);
        const QString loop = VolumeLayout::loopPath(folder);
        switch (e.kind()) {
        case FolderIsFile:
            if (!QFileInfo::exists(folder))
                fuzzsupport::writeFile(folder, e.content);
            continue;
        case FolderIsLink:
            if (!QFileInfo::exists(folder) && !QFileInfo(folder).isSymLink()) {
                const int target = e.content.isEmpty() ? 0 : static_cast<std::uint8_t>(e.content[0]) % 11;
                QFile::link(QStringLiteral("BANK%1").arg(target), folder);
            }
            continue;
        default:
            break;
        }
        QDir().mkpath(folder);
        switch (e.kind()) {
        case Record:
            if (fuzzsupport::writeFile(record, e.content) && bank && QFileInfo(folder).isDir()
                && !QFileInfo(folder).isSymLink())
                records[*bank] = e.content.left(51);
            break;
        case Loop:
            // Not through a LoopIsLink link: that would rewrite the record behind the model's back.
            if (!QFileInfo(loop).isSymLink())
                fuzzsupport::writeFile(loop, e.content);
            break;
        case BlockMapFile:
            fuzzsupport::writeFile(VolumeLayout::blockMapPath(folder), e.content);
            break;
        case LoopIsFolder:
            QDir().mkpath(loop);
            break;
        case RecordIsFolder:
            if (QDir().mkpath(record) && bank)
                records.erase(*bank);
            break;
        case LoopIsLink:
            QFile::link(name + QStringLiteral(".INF"), loop);
            break;
        default:
            break;
        }
    }

    const std::optional<std::vector<BrumoModel>> banks = BankScan::scanVolume(root);
    check(banks.has_value(), "the volume lists");
    check(banks->size() <= 11, "at most eleven banks");
    int previous = -1;
    for (const BrumoModel& b : *banks) {
        const std::optional<int> n = b.bankNumber();
        check(n.has_value() && *n > previous, "banks in bank order, each once");
        previous = *n;
        const QString time = b.timeText();
        bool ok = false;
        const double seconds = time.toDouble(&ok);
        check(ok && std::isfinite(seconds) && seconds >= 0.0, "a duration is a number of seconds");
        // A bank folder that is a link may be refused as a whole (listed empty); a real one shows
        // its loop exactly when it has one.
        const QFileInfo folder(b.MusicStr);
        if (folder.isDir() && !folder.isSymLink())
            check(b.musicDicInfor.has_value() == QFileInfo::exists(b.loopPath()), "loop entry only with a loop");
        else
            check(!b.musicDicInfor || QFileInfo::exists(b.loopPath()), "no loop entry without a loop");
        if (const auto it = records.find(*n); it != records.end()) {
            QByteArray expected = it->second;
            expected.append(QByteArray(51 - expected.size(), '\0'));
            check(b.infor.toBytes() == expected, "the record is what the file holds");
        }
    }
    return 0;
}
