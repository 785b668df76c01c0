// What a backup holds, for the choice of what to restore: read without reading the loops.
#include "BackupArchive.h"
#include "BankLibrary.h"
#include "LibraryWork.h"
#include "formats/TrackRecord.h"
#include "formats/VolumeLayout.h"
#include "formats/WaveHeader.h"
#include "platform/LocalPath.h"
#include "platform/VolumeFile.h"

#include <QFileInfo>
#include <QMap>
#include <algorithm>

namespace BankLibrary {

using namespace work;

namespace {

    // Small blocks: every entry costs a block or two of reading whatever its size.
    constexpr qint64 kListingBlock = 16 * 1024;
    // Enough of a loop to find its "data" chunk behind the header chunks a pedal writes.
    constexpr qint64 kLoopHeadBytes = 4096;

    // Up to `max` bytes of the current entry, the rest passed over.
    std::optional<QByteArray> readHead(BackupArchive::Reader& reader, qint64 max, QString* why)
    {
        // Left unfilled because the truncate() below cuts off whatever the reads did not reach.
        QByteArray head(static_cast<qsizetype>(max), Qt::Uninitialized);
        qint64 got = 0;
        // One read may bring only part of what was asked for, so reading goes on until `max` is
        // reached or the entry ends.
        while (got < max) {
            const qint64 n = reader.read(head.data() + got, max - got, why);
            if (n < 0)
                return std::nullopt;
            if (n == 0)
                break;
            got += n;
        }
        head.truncate(static_cast<qsizetype>(got));
        // With fewer than `max` bytes the entry has already ended and there is nothing to pass
        // over. Exactly `max` may mean that more follows.
        if (got == max && !reader.skip(why))
            return std::nullopt;
        return head;
    }

    // Works out seconds from the header alone, given the size of the whole file. None when no data
    // chunk lies within `head` or no byte rate can be had, which a caller must keep apart from a
    // length of zero.
    std::optional<double> lengthOf(const QByteArray& head, qint64 fileSize)
    {
        const std::optional<WaveHeader::Fields> f = WaveHeader::parse(head, fileSize);
        if (!f || f->dataOffset < 0)
            return std::nullopt;
        // A header without a byte rate still gives one through its other fields: 44,100 frames of
        // 4 bytes make 176,400 a second. The product is formed in 64 bits so it cannot overflow.
        const qint64 perSecond = f->byteRate > 0
            ? static_cast<qint64>(f->byteRate)
            : static_cast<qint64>(f->sampleRate) * static_cast<qint64>(f->blockAlign);
        if (perSecond <= 0)
            return std::nullopt;
        // A header may promise more than the file holds; the pedal plays what is there.
        const qint64 data = std::min<qint64>(f->dataSize, std::max<qint64>(0, fileSize - f->dataOffset));
        // If 3,528,000 bytes are declared but 1,764,000 follow the header, at 176,400 a second
        // this gives 10 seconds, not 20.
        return static_cast<double>(data) / static_cast<double>(perSecond);
    }

    // Fractions are dropped, not rounded: 125.9 seconds become "2:05". Minutes are not carried
    // into hours, so an hour reads "60:00".
    QString lengthText(double seconds)
    {
        const auto whole = static_cast<qint64>(seconds);
        return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
    }

} // namespace

// Walks the archive once, gathering banks and keeping the manifest's text, and compares the two
// only at the end, so the manifest may stand anywhere. Loops are not read through, so no hash is
// checked here. The bank list is complete only when the result is a success.
Result listBackup(const QString& archive, BackupContents* contents)
{
    *contents = {};
    BackupArchive::Reader reader;
    QString why;
    const QString path = LocalPath::absolute(archive);
    // A file that exists but cannot be opened as an archive is reported as a bad archive, a
    // missing one as a failed read.
    if (!reader.open(path, &why, kListingBlock))
        return failed(QFileInfo::exists(path) ? Failure::BadArchive : Failure::ReadFailed, why);
    // Ordered by number, so BANK10 comes after BANK9; ordered by code it would follow BANK1.
    QMap<int, BackupBank> found; // by bank number
    std::optional<QByteArray> manifestText;
    int entries = 0;
    for (;;) {
        const BackupArchive::Reader::Next next = reader.next(&why);
        if (next == BackupArchive::Reader::Next::End)
            break;
        if (next == BackupArchive::Reader::Next::Failed)
            return failed(Failure::BadArchive, why);
        const QString entry = reader.path();
        const QString shown = VolumeFile::printable(entry);
        // Counted before anything else is looked at, so the 34th entry is the last one allowed and
        // the 35th ends the listing.
        if (++entries > BackupArchive::kMaxEntries)
            return failed(
                Failure::BadArchive, QStringLiteral("the archive holds more files than a backup (at %1)").arg(shown));
        const bool isManifest = entry == BackupArchive::kManifestName;
        const std::optional<BackupArchive::BankFile> bankFile = BackupArchive::bankFileOf(entry);
        if (!isManifest && !bankFile)
            return failed(Failure::BadArchive, QStringLiteral("%1 in the archive is no file of a backup").arg(shown));
        if (!reader.isRegularFile())
            return failed(Failure::BadArchive, QStringLiteral("%1 in the archive is not a regular file").arg(shown));
        if (isManifest) {
            if (manifestText)
                return failed(Failure::BadArchive, QStringLiteral("%1 is in the archive twice").arg(shown));
            // Asks for one byte more than allowed, so that a manifest of exactly 65,536 bytes
            // passes and a longer one shows itself by its size.
            const std::optional<QByteArray> text = readHead(reader, BackupArchive::kMaxManifestBytes + 1, &why);
            if (!text)
                return failed(Failure::BadArchive, why);
            if (text->size() > BackupArchive::kMaxManifestBytes)
                return failed(
                    Failure::BadArchive, QStringLiteral("%1 in the archive is larger than it can be").arg(shown));
            manifestText = *text;
            continue;
        }
        // Creates the bank when its first file turns up; its other files then fill in the same
        // one, in whatever order they come. The number exists because bankFileOf() accepted the
        // code.
        BackupBank& bank = found[*VolumeLayout::bankNumber(bankFile->code)];
        bank.code = bankFile->code;
        if (bankFile->name == VolumeLayout::kLoopFileName) {
            const std::optional<QByteArray> head = readHead(reader, kLoopHeadBytes, &why);
            if (!head)
                return failed(Failure::BadArchive, why);
            bank.hasLoop = true;
            // The head holds at most 4,096 bytes, so the length has to come from the size the
            // entry states. Without one, only the bytes in the head count.
            bank.seconds = lengthOf(*head, reader.entrySize() >= 0 ? reader.entrySize() : head->size());
        } else if (bankFile->name == VolumeLayout::kBlockMapFileName) {
            if (!reader.skip(&why))
                return failed(Failure::BadArchive, why);
        } else {
            // The pedal reads the first 51 bytes of a record; so does the list.
            const std::optional<QByteArray> record = readHead(reader, TrackRecord::kSize, &why);
            if (!record)
                return failed(Failure::BadArchive, why);
            // The name is anyone's: it must not break the line it is shown in.
            bank.name = VolumeFile::printable(TrackRecord::fromBytes(*record).name().value_or(QString()));
        }
    }
    // Set before the manifest is judged, so the count is there even if one of the checks below
    // fails.
    contents->bytesRead = reader.bytesRead();
    if (!manifestText)
        return failed(Failure::BadArchive,
            QStringLiteral("%1 is missing from the archive: it is no Brumo backup").arg(BackupArchive::kManifestName));
    const std::optional<BackupArchive::Manifest> manifest = BackupArchive::parse(*manifestText, &why);
    if (!manifest)
        return failed(Failure::BadArchive, why);
    // A bank without files leaves no entry in the archive, so only the manifest knows of it. It is
    // added as empty, so that it can be listed too.
    for (const QString& code : manifest->banks) {
        const int number = *VolumeLayout::bankNumber(code);
        if (!found.contains(number))
            found.insert(number, BackupBank { code, false, QString(), std::nullopt });
    }
    // The opposite check: each bank found among the entries must also be named by the manifest.
    // Banks added just above pass by their origin.
    for (auto it = found.constBegin(); it != found.constEnd(); ++it) {
        if (!manifest->banks.contains(it->code))
            return failed(
                Failure::BadArchive, QStringLiteral("%1 in the archive is not in its manifest").arg(it->code));
        contents->banks.append(*it);
    }
    return {};
}

// Puts what the backup holds beside what the bank holds now, as in "BANK3: Intro (2:05) ← replaces
// Verse". The two halves are chosen independently, so an empty backup bank can still be shown
// replacing a loop.
QString restoreLine(const BackupBank& bank, const BankNow& now)
{
    QString line;
    if (!bank.hasLoop) {
        line = QStringLiteral("%1: empty in the backup").arg(bank.code);
    } else {
        line = QStringLiteral("%1: %2").arg(
            bank.code, bank.name.isEmpty() ? QStringLiteral("a loop without a name") : bank.name);
        // The length is left out when lengthOf() found none, so an unknown length is not shown as
        // "0:00".
        if (bank.seconds)
            line += QStringLiteral(" (%1)").arg(lengthText(*bank.seconds));
    }
    if (now.hasLoop)
        line += now.name.isEmpty() ? QStringLiteral(" ← replaces the loop in %1").arg(bank.code)
                                   : QStringLiteral(" ← replaces %1").arg(now.name);
    else
        line += QStringLiteral(" ← %1 is empty now").arg(bank.code);
    return line;
}

} // namespace BankLibrary
