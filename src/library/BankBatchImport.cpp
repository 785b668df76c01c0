// An import of several files into consecutive banks, each through TransferCore's own import.
#include "BankLibrary.h"
#include "LibraryWork.h"
#include "device/BankScan.h"
#include "device/HistoryRecorder.h"
#include "transfer/TransferCore.h"

namespace BankLibrary {

using namespace work;

// One line for each failure, in the order the files failed; without failures the string is empty.
QString BatchResult::cause() const
{
    QStringList lines;
    for (const FileFailure& f : failures)
        lines.append(f.result.cause);
    return lines.join(QLatin1Char('\n'));
}

// Files go to consecutive rows of the one scan taken at the start: with `firstBank` at row 4,
// files[2] goes to row 6. A file that fails is noted and the loop goes on, and the next file keeps
// its own row instead of moving up into the gap.
BatchResult importBatch(
    const QString& volumeRoot, const QString& firstBank, const QStringList& files, const Options& options)
{
    const HistoryRecorder::Scope historyScope(QStringLiteral("import"));
    BatchResult batch;
    const std::optional<std::vector<BrumoModel>> banks = BankScan::scanVolume(volumeRoot);
    // For the cases where no import was tried: each file gets the same failure, with no bank
    // named.
    auto failAll = [&](const Result& r) {
        for (const QString& f : files)
            batch.failures.append(FileFailure { f, QString(), r });
        return batch;
    };
    if (!banks)
        return failAll(unreadablePedal(volumeRoot));
    int first = -1;
    for (size_t i = 0; i < banks->size(); ++i) {
        if ((*banks)[i].FolderMusicName == firstBank)
            first = static_cast<int>(i);
    }
    if (first < 0)
        return failAll(failed(Failure::NoSuchBank, QStringLiteral("%1 is not a bank on this pedal.").arg(firstBank)));

    const double count = std::max<double>(1, static_cast<double>(files.size()));
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QString& file = files[i];
        const int row = first + static_cast<int>(i);
        // `first` was found among the banks, so there is a last one to name here. With 10 banks
        // and `first` at 8, files[0] and files[1] have a row and each later file fails on its own.
        if (row >= static_cast<int>(banks->size())) {
            batch.failures.append(FileFailure { file, QString(),
                failed(Failure::NoSuchBank,
                    QStringLiteral("%1: no bank is left for it after %2").arg(file, banks->back().FolderMusicName)) });
            continue;
        }
        const BrumoModel& bank = (*banks)[static_cast<size_t>(row)];
        TransferCore::ImportOptions one;
        one.writerHook = options.writerHook;
        one.freeSpace = options.freeSpace;
        one.normalizeLufs = options.normalizeLufs;
        // Turns one file's progress into the batch's: halfway through the third of 4 files gives
        // (2 + 0.5) / 4 = 0.625.
        one.progress = [&](double f) { return keepGoing(options.progress, (static_cast<double>(i) + f) / count); };
        const TransferCore::Result r = TransferCore::importFile(file, bank, row, one);
        if (r.ok()) {
            batch.imported.append(file);
            batch.importedBanks.append(bank.FolderMusicName);
            batch.importedNotes.append(r.normalised ? TransferCore::normalisedText(*r.normalised) : QString());
            continue;
        }
        // A stop is no failure of the file: neither it nor the files after it are listed, and the
        // imports already made stay in the batch.
        if (r.failure == Failure::Stopped) {
            batch.stopped = true;
            return batch;
        }
        // A source that is no plain file is, to a batch, one that could not be read.
        const Failure f = r.failure == Failure::NotARegularFile ? Failure::ReadFailed : r.failure;
        // The import's causes mostly name the file already; a person still sees which one.
        const QString cause = r.cause.contains(file) ? r.cause : QStringLiteral("%1: %2").arg(file, r.cause);
        batch.failures.append(FileFailure { file, bank.FolderMusicName, Result { f, cause } });
    }
    keepGoing(options.progress, 1.0);
    return batch;
}

} // namespace BankLibrary
