// Backup and restore of a full pedal (eleven 21-minute loops, 2.4 GB) against tar of the same
// folder, in one run: wall time of each and the peak resident memory of the process doing it.
//
//   bench_library [FOLDER]
//
// FOLDER (default: a temporary folder in /var/tmp) must have room for about 10 GB. The loops
// are sparse files (a header, then a hole): reading them costs what reading page-cached data
// costs, for tar as for Brumo. Every operation runs in a child process of its own, so its peak
// RSS and CPU time (wait4, with what the child waited for) are its own. Brumo syncs what it writes (the archive; every
// restored file before its rename): tar is timed both alone and followed by sync of what it wrote.

#include "formats/BlockMap.h"
#include "formats/TrackRecord.h"
#include "formats/VolumeLayout.h"
#include "library/BankLibrary.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr qint64 kAudioBytes = 222'264'000;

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

bool makePedal(const QString& root)
{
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
        record.write(TrackRecord::forImport(n, kAudioBytes, QStringLiteral("Loop %1").arg(n)).toBytes());
        blockMap.write(BlockMap::forAudioBytes(kAudioBytes));
        QByteArray header(44, '\0');
        header.replace(0, 4, "RIFF");
        loop.write(header);
        if (!loop.resize(44 + kAudioBytes))
            return false;
    }
    return true;
}

void report(const char* what, const Run& brumo, const Run& tar, const Run& tarSynced)
{
    std::printf("%-8s brumo %6.2f s (cpu %6.2f s) %7ld KiB | tar %6.2f s (cpu %6.2f s) %7ld KiB: ratio %.2f | "
                "tar+sync %6.2f s: ratio %.2f%s\n",
        what, brumo.seconds, brumo.cpuSeconds, brumo.peakKiB, tar.seconds, tar.cpuSeconds, tar.peakKiB,
        brumo.seconds / tar.seconds, tarSynced.seconds, brumo.seconds / tarSynced.seconds,
        brumo.ok && tar.ok && tarSynced.ok ? "" : "  (A RUN FAILED)");
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir scratch(argc > 1 ? QString::fromLocal8Bit(argv[1]) + QStringLiteral("/bench-library-XXXXXX")
                                   : QStringLiteral("/var/tmp/bench-library-XXXXXX"));
    if (!scratch.isValid()) {
        std::fprintf(stderr, "no scratch folder\n");
        return 1;
    }
    const QString pedal = scratch.filePath(QStringLiteral("pedal"));
    if (!makePedal(pedal)) {
        std::fprintf(stderr, "cannot make the pedal in %s\n", qPrintable(pedal));
        return 1;
    }
    const QString archive = scratch.filePath(QStringLiteral("brumo.tar"));
    const QString tarArchive = scratch.filePath(QStringLiteral("plain.tar"));
    const QString banks = QStringLiteral("BANK0 BANK1 BANK2 BANK3 BANK4 BANK5 BANK6 BANK7 BANK8 BANK9 BANK10");
    std::printf(
        "pedal: 11 loops of %lld bytes (sparse) in %s\n", static_cast<long long>(kAudioBytes + 44), qPrintable(pedal));

    // A first read of everything, so that neither side pays for a cold cache.
    shell(QStringLiteral("tar -cf /dev/null -C '%1' %2").arg(pedal, banks));

    const Run tarBackup
        = inChild([&] { return shell(QStringLiteral("tar -cf '%1' -C '%2' %3").arg(tarArchive, pedal, banks)); });
    QFile::remove(tarArchive);
    const Run tarBackupSynced = inChild(
        [&] { return shell(QStringLiteral("tar -cf '%1' -C '%2' %3 && sync '%1'").arg(tarArchive, pedal, banks)); });
    const Run brumoBackup = inChild([&] { return BankLibrary::backup(pedal, archive).ok(); });
    report("backup", brumoBackup, tarBackup, tarBackupSynced);
    // The floor of any backup that hashes what it stores: tar piped through sha256sum.
    const Run tarHashed = inChild([&] {
        return shell(QStringLiteral("tar -cf - -C '%1' %2 | tee '%3' | sha256sum >/dev/null && sync '%3'")
                         .arg(pedal, banks, tarArchive));
    });
    std::printf("backup   tar|tee|sha256sum+sync %6.2f s (cpu %6.2f s): brumo/that %.2f\n", tarHashed.seconds,
        tarHashed.cpuSeconds, brumoBackup.seconds / tarHashed.seconds);

    // Restore onto a second pedal that has the same banks (every bank replaced).
    const QString second = scratch.filePath(QStringLiteral("second"));
    const QString untarred = scratch.filePath(QStringLiteral("untarred"));
    if (!makePedal(second) || !QDir().mkpath(untarred))
        return 1;
    const Run tarRestore
        = inChild([&] { return shell(QStringLiteral("tar -xf '%1' -C '%2'").arg(tarArchive, untarred)); });
    QDir(untarred).removeRecursively();
    QDir().mkpath(untarred);
    const Run tarRestoreSynced = inChild(
        [&] { return shell(QStringLiteral("tar -xf '%1' -C '%2' && sync -f '%2'").arg(tarArchive, untarred)); });
    const Run brumoRestore = inChild([&] { return BankLibrary::restore(second, archive).ok(); });
    report("restore", brumoRestore, tarRestore, tarRestoreSynced);
    const bool same = shell(QStringLiteral("diff -r '%1' '%2' >/dev/null").arg(pedal, second));
    std::printf("restored pedal identical to the original: %s\n", same ? "yes" : "NO");
    return brumoBackup.ok && brumoRestore.ok && same ? 0 : 1;
}
