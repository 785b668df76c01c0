// Peak, loudness and tempo of the longest loop the pedal holds (21 minutes, 222 MB) against
// `cat` of the same file to /dev/null, in one run; and how late the main thread's timer runs
// while the window's background pass (BankLevels) measures it.
//
//   bench_analysis [FOLDER]
//
// Two rounds: cold, with the file evicted from the page cache before each reader
// (posix_fadvise DONTNEED on a file just synced; what a loop on a USB stick freshly plugged in
// is like), and warm, with the file in the page cache. The goal is analysis <= 1.5 x cat and a
// main-thread timer never more than 16 ms late. Run from a release build.

#include "device/BankLevels.h"
#include "formats/PedalAudioFormat.h"
#include "formats/WaveHeader.h"
#include "platform/Logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <numbers>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kRate = PedalAudioFormat::kSampleRate;
constexpr qint64 kFrames = 1260LL * kRate;
constexpr int kTimerMs = 5;

// CPU seconds (user + system) of this process's threads, or of its finished children: on a
// machine shared with other work the wall time also counts the waits for a free core.
double cpuSeconds(int who)
{
    rusage u {};
    ::getrusage(who, &u);
    auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

// 120 BPM: a low thump on every beat over quiet noise, repeated for 21 minutes.
bool writeLoop(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    f.write(WaveHeader::pedalHeader(static_cast<std::uint32_t>(kFrames * 4)));
    const int beat = kRate / 2;
    std::vector<std::int32_t> pattern(static_cast<size_t>(beat));
    std::uint32_t noise = 12345;
    for (int i = 0; i < beat; ++i) {
        const double t = static_cast<double>(i) / kRate;
        noise = noise * 1664525u + 1013904223u;
        const double n = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 0.02;
        const double v = 0.7 * std::exp(-t * 30.0) * std::sin(2.0 * std::numbers::pi * 80.0 * t) + n;
        pattern[static_cast<size_t>(i)] = static_cast<std::int32_t>(v * 2147483647.0);
    }
    QByteArray block;
    block.reserve(beat * 4 * 64);
    for (int r = 0; r < 64; ++r)
        for (std::int32_t s : pattern) {
            const auto u = static_cast<std::uint32_t>(s);
            const char b[4] = { static_cast<char>(u & 0xff), static_cast<char>((u >> 8) & 0xff),
                static_cast<char>((u >> 16) & 0xff), static_cast<char>(u >> 24) };
            block.append(b, 4);
        }
    qint64 left = kFrames * 4;
    while (left > 0) {
        const qint64 n = std::min<qint64>(left, block.size());
        if (f.write(block.constData(), n) != n)
            return false;
        left -= n;
    }
    f.flush();
    ::fsync(f.handle());
    return true;
}

void evict(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd < 0)
        return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

double catSeconds(const QString& path, double* cpu)
{
    const double before = cpuSeconds(RUSAGE_CHILDREN);
    QProcess cat;
    cat.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer t;
    t.start();
    cat.start(QStringLiteral("cat"), { path });
    cat.waitForFinished(-1);
    const double wall = static_cast<double>(t.nsecsElapsed()) / 1e9;
    *cpu = cpuSeconds(RUSAGE_CHILDREN) - before;
    return wall;
}

struct Pass {
    double seconds = 0;
    double cpu = 0;
    double worstLateMs = 0;
    int ticks = 0;
    std::optional<BankLevels::Entry> entry;
};

// The window's path: a scan's banks handed to BankLevels, the main thread's event loop running
// a timer all the while.
Pass analyse(const BrumoModel& bank)
{
    Pass p;
    BankLevels levels(QString {}); // in memory only: measured every time
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QElapsedTimer since;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const double late = static_cast<double>(since.nsecsElapsed()) / 1e6 - kTimerMs;
        p.worstLateMs = std::max(p.worstLateMs, late);
        ++p.ticks;
        since.restart();
    });
    QEventLoop loop;
    QObject::connect(&levels, &BankLevels::passFinished, &loop, &QEventLoop::quit);
    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    QElapsedTimer t;
    t.start();
    since.start();
    tick.start(kTimerMs);
    levels.refresh({ bank });
    loop.exec();
    p.seconds = static_cast<double>(t.nsecsElapsed()) / 1e9;
    p.cpu = cpuSeconds(RUSAGE_SELF) - cpuBefore;
    tick.stop();
    p.entry = levels.entry(bank.FolderMusicName);
    return p;
}

void report(const char* round, double cat, double catCpu, const Pass& p)
{
    std::printf("%-5s cat %7.3f s (cpu %6.3f s)   levels+tempo %7.3f s (cpu %6.3f s)   ratio %5.2f x (goal <= 1.5)   "
                "main thread late at worst %6.2f ms over %d ticks (goal <= 16)\n",
        round, cat, catCpu, p.seconds, p.cpu, p.seconds / cat, p.worstLateMs, p.ticks);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("brumo.*.debug=false"));
    QTemporaryDir scratch(argc > 1 ? QString::fromLocal8Bit(argv[1]) + QStringLiteral("/bench-analysis-XXXXXX")
                                   : QDir::tempPath() + QStringLiteral("/bench-analysis-XXXXXX"));
    const QString bankDir = scratch.filePath(QStringLiteral("BANK0"));
    QDir().mkpath(bankDir);
    BrumoModel bank;
    bank.FolderMusicName = QStringLiteral("BANK0");
    bank.MusicStr = bankDir;
    bank.musicDicInfor = BrumoModel::loopEntry(bank.loopPath(), 1260.0);
    std::printf("writing a 21-minute loop (%lld bytes) to %s\n", kFrames * 4 + 44, qPrintable(bank.loopPath()));
    if (!writeLoop(bank.loopPath())) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(bank.loopPath()));
        return 1;
    }

    evict(bank.loopPath());
    double coldCatCpu = 0;
    double warmCatCpu = 0;
    std::printf("load average before: %s", qPrintable(QString::fromLatin1([] {
        QFile f(QStringLiteral("/proc/loadavg"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("?\n");
    }())));
    const double coldCat = catSeconds(bank.loopPath(), &coldCatCpu);
    evict(bank.loopPath());
    const Pass cold = analyse(bank);
    const double warmCat = catSeconds(bank.loopPath(), &warmCatCpu);
    const Pass warm = analyse(bank);

    if (!cold.entry || cold.entry->state != BankLevels::State::Known) {
        std::fprintf(stderr, "the loop was not measured\n");
        return 1;
    }
    const LoopLevels& l = cold.entry->levels;
    std::printf("peak %.2f dBFS, %.2f LUFS, tempo %s BPM\n", l.peakDbfs, l.loudnessLufs,
        l.bpm ? qPrintable(QString::number(*l.bpm, 'f', 2)) : "none");
    report("cold", coldCat, coldCatCpu, cold);
    report("warm", warmCat, warmCatCpu, warm);
    return 0;
}
