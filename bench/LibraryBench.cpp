// Backup and restore of a full pedal (eleven 21-minute loops, 2.4 GB) against tar of the same
// folder, in one run: wall and CPU time of each and the peak resident memory of the process.
//
//   bench_library [--seconds N] [--runs R] [--keep] [FOLDER]
//
// R (default 3) is how many times each side runs, alternating; the medians are reported.
// --keep leaves the scratch folder (its pedal and archives) for a profiler to run on.
// N is each loop's length in seconds (default 1260, the pedal's 21 minutes; 30 makes a quick
// run). FOLDER (default: a temporary folder in /var/tmp) must have room for five copies of the
// pedal (about 12 GB at full size). The loops are real WAVE files of noise-like audio, written
// in full (not sparse), so the scan takes them and the hash and the disk see what a pedal holds.
// Every operation runs in a child process of its own, so its peak RSS and CPU time (wait4, with
// what the child waited for) are its own. The page cache is warm for both sides. Brumo syncs what
// it writes (the archive; every restored file before its rename), so the peers are `tar -cf`
// then `sync` of the archive, `tar -xf` then `sync -f` of the folder, and, for the backup, the
// floor of anything that stores and hashes: `tar | tee | sha256sum` then `sync`.

#include "formats/BlockMap.h"
#include "formats/PedalAudioFormat.h"
#include "formats/TrackRecord.h"
#include "formats/VolumeLayout.h"
#include "formats/WaveHeader.h"
#include "library/BankLibrary.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr qint64 kBytesPerSecond = 44100 * 4; // the pedal's mono 32-bit frames
qint64 gAudioBytes = 1260 * kBytesPerSecond;
int gRuns = 3;

struct Run {
    double seconds = 0;
    double cpuSeconds = 0; // user + system of the child and whatever it ran
    long peakKiB = 0;
    bool ok = false;
};

// `work` in a child process; its exit status says whether it succeeded.
Run inChild(const std::function<bool()>& work)
{
    QElapsedTimer t;
    t.start();
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(work() ? 0 : 1);
    int status = 0;
    struct rusage usage { };
    ::wait4(pid, &status, 0, &usage);
    auto secs
        = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6; };
    return Run { static_cast<double>(t.nsecsElapsed()) / 1e9, secs(usage.ru_utime) + secs(usage.ru_stime),
        usage.ru_maxrss, WIFEXITED(status) && WEXITSTATUS(status) == 0 };
}

bool shell(const QString& command)
{
    return std::system(command.toLocal8Bit().constData()) == 0;
}

// Noise-like samples (xorshift, low bits of each 32-bit frame varying as a real recording's do):
// nothing a compressor, a sparse file or a zero-page shortcut could make cheaper than a pedal.
void fillNoise(QByteArray& block, std::uint64_t& state)
{
    auto* words = reinterpret_cast<std::uint64_t*>(block.data());
    for (qsizetype i = 0; i < block.size() / 8; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        words[i] = state;
    }
}

bool makePedal(const QString& root)
{
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (int n = 0; n < VolumeLayout::kBankCount; ++n) {
        const QString code = QStringLiteral("BANK%1").arg(n);
        const QString folder = VolumeLayout::bankFolderPath(root, code);
        if (!QDir().mkpath(folder))
            return false;
        QFile record(VolumeLayout::recordPath(folder, code));
        QFile blockMap(VolumeLayout::blockMapPath(folder));
        QFile loop(VolumeLayout::loopPath(folder));
        if (!record.open(QIODevice::WriteOnly) || !blockMap.open(QIODevice::WriteOnly)
            || !loop.open(QIODevice::WriteOnly))
            return false;
        const auto audioBytes = static_cast<std::uint32_t>(gAudioBytes);
        record.write(TrackRecord::forImport(n, audioBytes, QStringLiteral("Loop %1").arg(n)).toBytes());
        blockMap.write(BlockMap::forAudioBytes(audioBytes));
        if (loop.write(WaveHeader::pedalHeader(audioBytes)) != 44)
            return false;
        std::uint64_t state = 0x9E3779B97F4A7C15ull * static_cast<std::uint64_t>(n + 1);
        for (qint64 left = gAudioBytes; left > 0;) {
            fillNoise(block, state);
            const qint64 n = std::min<qint64>(left, block.size());
            if (loop.write(block.constData(), n) != n)
                return false;
            left -= n;
        }
    }
    return true;
}

// The run of median CPU time (its wall time is that run's); failed when any run failed.
Run median(std::vector<Run> runs)
{
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.cpuSeconds < b.cpuSeconds; });
    Run m = runs[runs.size() / 2];
    m.ok = std::all_of(runs.begin(), runs.end(), [](const Run& r) { return r.ok; });
    return m;
}

void line(const char* what, const Run& run)
{
    std::printf("  %-34s %7.2f s wall  %7.2f s cpu  %8ld KiB%s\n", what, run.seconds, run.cpuSeconds, run.peakKiB,
        run.ok ? "" : "  (FAILED)");
}

void ratio(const char* what, const Run& brumo, const Run& peer)
{
    std::printf("  brumo / %-26s %7.2fx wall %7.2fx cpu\n", what, brumo.seconds / peer.seconds,
        brumo.cpuSeconds / peer.cpuSeconds);
}

} // namespace

int main(int argc, char** argv)
{
    // The library's debug log would time the terminal, not the work.
    QLoggingCategory::setFilterRules(QStringLiteral("brumo.*.debug=false"));
    QString where = QStringLiteral("/var/tmp");
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == QStringLiteral("--seconds") && i + 1 < argc) {
            gAudioBytes = std::atoll(argv[++i]) * kBytesPerSecond;
        } else if (arg == QStringLiteral("--runs") && i + 1 < argc) {
            gRuns = std::max(1, std::atoi(argv[++i]));
        } else if (arg == QStringLiteral("--keep")) {
            keep = true;
        } else if (arg.startsWith(QLatin1Char('-'))) {
            std::fprintf(stderr, "usage: bench_library [--seconds N] [--runs R] [--keep] [FOLDER]\n");
            return 2;
        } else {
            where = arg;
        }
    }
    if (gAudioBytes <= 0 || gAudioBytes > PedalAudioFormat::kWaveMaxDataBytes) {
        std::fprintf(stderr, "a loop's length must be between 1 s and the pedal's longest\n");
        return 2;
    }
    QTemporaryDir scratch(where + QStringLiteral("/bench-library-XXXXXX"));
    if (!scratch.isValid()) {
        std::fprintf(stderr, "no scratch folder\n");
        return 1;
    }
    scratch.setAutoRemove(!keep);
    const QString pedal = scratch.filePath(QStringLiteral("pedal"));
    if (!makePedal(pedal)) {
        std::fprintf(stderr, "cannot make the pedal in %s\n", qPrintable(pedal));
        return 1;
    }
    const QString archive = scratch.filePath(QStringLiteral("brumo.tar"));
    const QString tarArchive = scratch.filePath(QStringLiteral("plain.tar"));
    const QString banks = QStringLiteral("BANK0 BANK1 BANK2 BANK3 BANK4 BANK5 BANK6 BANK7 BANK8 BANK9 BANK10");
    double load[3] = {};
    ::getloadavg(load, 3);
    std::printf("pedal: 11 loops of %lld bytes (%lld s each, noise) in %s; load average %.2f %.2f %.2f\n",
        static_cast<long long>(gAudioBytes + 44), static_cast<long long>(gAudioBytes / kBytesPerSecond),
        qPrintable(pedal), load[0], load[1], load[2]);

    // A first read of everything, so that neither side pays for a cold cache.
    shell(QStringLiteral("tar -cf /dev/null -C '%1' %2").arg(pedal, banks));

    // Every run starts from a clean page cache state for writing (the previous archive removed and
    // everything synced), and the sides alternate, so that one side's writeback is not the next
    // one's bill. The median of the runs is reported.
    auto settle = [&](const QStringList& gone) {
        for (const QString& path : gone)
            QFile::remove(path);
        shell(QStringLiteral("sync"));
    };
    std::printf("backup (median of %d runs)\n", gRuns);
    std::vector<Run> tarBackups, tarHashes, brumoBackups;
    for (int r = 0; r < gRuns; ++r) {
        settle({ tarArchive });
        tarBackups.push_back(inChild([&] {
            return shell(QStringLiteral("tar -cf '%1' -C '%2' %3 && sync '%1'").arg(tarArchive, pedal, banks));
        }));
        // The floor of any backup that hashes what it stores.
        settle({ tarArchive });
        tarHashes.push_back(inChild([&] {
            return shell(QStringLiteral("tar -cf - -C '%1' %2 | tee '%3' | sha256sum >/dev/null && sync '%3'")
                             .arg(pedal, banks, tarArchive));
        }));
        settle({ archive });
        brumoBackups.push_back(inChild([&] { return BankLibrary::backup(pedal, archive).ok(); }));
    }
    const Run tarBackupSynced = median(tarBackups);
    const Run tarHashed = median(tarHashes);
    const Run brumoBackup = median(brumoBackups);
    line("tar -cf, sync", tarBackupSynced);
    line("tar | tee | sha256sum, sync", tarHashed);
    line("brumo backup", brumoBackup);
    ratio("tar -cf, sync", brumoBackup, tarBackupSynced);
    ratio("tar | tee | sha256sum, sync", brumoBackup, tarHashed);

    // Restore onto a second pedal that has the same banks (every bank replaced each time).
    std::printf("restore (median of %d runs)\n", gRuns);
    const QString second = scratch.filePath(QStringLiteral("second"));
    const QString untarred = scratch.filePath(QStringLiteral("untarred"));
    if (!makePedal(second))
        return 1;
    shell(QStringLiteral("cat '%1' '%2' >/dev/null").arg(tarArchive, archive));
    std::vector<Run> tarRestores, brumoRestores;
    for (int r = 0; r < gRuns; ++r) {
        QDir(untarred).removeRecursively();
        QDir().mkpath(untarred);
        settle({});
        tarRestores.push_back(inChild(
            [&] { return shell(QStringLiteral("tar -xf '%1' -C '%2' && sync -f '%2'").arg(tarArchive, untarred)); }));
        QDir(untarred).removeRecursively();
        settle({});
        brumoRestores.push_back(inChild([&] { return BankLibrary::restore(second, archive).ok(); }));
    }
    const Run tarRestoreSynced = median(tarRestores);
    const Run brumoRestore = median(brumoRestores);
    line("tar -xf, sync -f", tarRestoreSynced);
    line("brumo restore", brumoRestore);
    ratio("tar -xf, sync -f", brumoRestore, tarRestoreSynced);
    const bool same = shell(QStringLiteral("diff -r '%1' '%2' >/dev/null").arg(pedal, second));
    std::printf("restored pedal identical to the original: %s\n", same ? "yes" : "NO");
    // The manifest checks by hand: its sums are sha256sum's.
    const bool sums = shell(QStringLiteral("cd '%1' && tar -xOf '%2' BRUMO-BACKUP.txt | awk '$1 == \"file\" "
                                           "{ print $4 \"  \" $2 }' | sha256sum --quiet -c -")
                                .arg(pedal, archive));
    std::printf("manifest sums checked by sha256sum: %s\n", sums ? "yes" : "NO");
    return brumoBackup.ok && brumoRestore.ok && same && sums ? 0 : 1;
}
