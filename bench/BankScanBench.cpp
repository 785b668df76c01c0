// The bank scan reads headers only: a bank holding a 21-minute loop (the longest the pedal
// takes) must cost what a bank holding a 1-second loop costs. Scans two volumes of eleven
// banks each, side by side in one run, and reports time per scan and bytes read per bank.
//
//   bench_bankscan [ROUNDS] [FOLDER]
//
// Bytes read come from rchar of /proc/self/io (every byte read() returned, page cache or
// not). Times are with warm caches: the volumes have just been written.

#include "device/BankScan.h"
#include "formats/TrackRecord.h"
#include "formats/VolumeLayout.h"
#include "platform/Logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <numeric>
#include <sndfile.h>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr double kLongSeconds = 21 * 60;
constexpr double kShortSeconds = 1;

qint64 rchar()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return -1;
    const QList<QByteArray> lines = io.readAll().split('\n');
    for (const QByteArray& line : lines)
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    return -1;
}

// A loop in the pedal's format (32-bit PCM, mono, 44.1 kHz) of silence, through libsndfile.
bool writeLoop(const QString& path, double seconds)
{
    SF_INFO info {};
    info.samplerate = kRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_32;
    SNDFILE* f = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!f)
        return false;
    std::vector<int> block(1 << 18, 0);
    auto left = static_cast<sf_count_t>(seconds * kRate);
    while (left > 0) {
        const sf_count_t n = std::min<sf_count_t>(left, static_cast<sf_count_t>(block.size()));
        if (sf_writef_int(f, block.data(), n) != n) {
            sf_close(f);
            return false;
        }
        left -= n;
    }
    sf_close(f);
    return true;
}

// Same bytes as `original` (a loop of silence), but sparse: its header, then zeros up to the
// same length, so eleven 21-minute banks do not need 2.4 GB of disk.
bool sparseCopy(const QString& original, const QString& path)
{
    QFile in(original);
    QFile out(path);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray head = in.read(4096);
    return out.write(head) == head.size() && out.resize(in.size());
}

bool makeVolume(const QString& root, double seconds)
{
    QString first;
    for (const QString& code : VolumeLayout::bankCodes()) {
        const QString bank = VolumeLayout::bankFolderPath(root, code);
        if (!QDir().mkpath(bank))
            return false;
        const int row = *VolumeLayout::bankNumber(code);
        QFile record(VolumeLayout::recordPath(bank, code));
        if (!record.open(QIODevice::WriteOnly)
            || record.write(
                   TrackRecord::forImport(row, static_cast<std::uint32_t>(seconds * kRate * 4), code).toBytes())
                != static_cast<qint64>(TrackRecord::kSize))
            return false;
        const QString loop = VolumeLayout::loopPath(bank);
        if (first.isEmpty()) {
            if (!writeLoop(loop, seconds))
                return false;
            first = loop;
        } else if (seconds > 60 ? !sparseCopy(first, loop) : !writeLoop(loop, seconds)) {
            return false;
        }
    }
    return true;
}

struct Sample {
    qint64 ns = 0;
    qint64 bytes = 0;
};

Sample scanOnce(const QString& root, qint64 ioOverhead)
{
    const qint64 before = rchar();
    QElapsedTimer timer;
    timer.start();
    const auto banks = BankScan::scanVolume(root);
    const qint64 ns = timer.nsecsElapsed();
    const qint64 after = rchar();
    if (!banks || banks->size() != 11) {
        std::fprintf(stderr, "scan of %s failed\n", qPrintable(root));
        std::exit(1);
    }
    return { ns, after - before - ioOverhead };
}

double median(std::vector<qint64> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? static_cast<double>(v[n / 2])
                 : (static_cast<double>(v[n / 2 - 1]) + static_cast<double>(v[n / 2])) / 2.0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    quietTraceUnlessAsked(); // the trace would drown the figures
    // The scan's debug lines would be most of the time measured.
    QLoggingCategory::setFilterRules(QStringLiteral("brumo.*.debug=false"));
    const QStringList args = app.arguments();
    const int rounds = args.size() > 1 ? std::max(1, args.at(1).toInt()) : 200;
    QTemporaryDir dir(args.size() > 2 ? args.at(2) + QStringLiteral("/bankscan-XXXXXX")
                                      : QDir::tempPath() + QStringLiteral("/bankscan-XXXXXX"));
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    const QString longRoot = dir.filePath(QStringLiteral("long"));
    const QString shortRoot = dir.filePath(QStringLiteral("short"));
    if (!makeVolume(longRoot, kLongSeconds) || !makeVolume(shortRoot, kShortSeconds)) {
        std::fprintf(stderr, "cannot write the test volumes in %s\n", qPrintable(dir.path()));
        return 1;
    }

    // What reading /proc/self/io itself adds to rchar between two snapshots.
    std::vector<qint64> overheads;
    for (int i = 0; i < 16; ++i) {
        const qint64 a = rchar();
        const qint64 b = rchar();
        overheads.push_back(b - a);
    }
    const qint64 ioOverhead = *std::min_element(overheads.begin(), overheads.end());

    // Warm-up, then alternate so that drift hits both sides alike.
    scanOnce(longRoot, ioOverhead);
    scanOnce(shortRoot, ioOverhead);
    std::vector<qint64> longNs, shortNs, longBytes, shortBytes;
    for (int i = 0; i < rounds; ++i) {
        const Sample l = scanOnce(longRoot, ioOverhead);
        const Sample s = scanOnce(shortRoot, ioOverhead);
        longNs.push_back(l.ns);
        shortNs.push_back(s.ns);
        longBytes.push_back(l.bytes);
        shortBytes.push_back(s.bytes);
    }

    const double longMs = median(longNs) / 1e6;
    const double shortMs = median(shortNs) / 1e6;
    const double longPerBank = static_cast<double>(*std::max_element(longBytes.begin(), longBytes.end())) / 11.0;
    const double shortPerBank = static_cast<double>(*std::max_element(shortBytes.begin(), shortBytes.end())) / 11.0;
    const double ratio = longMs / shortMs;

    std::printf(
        "bank scan, 11 banks, %d rounds each, median time per scan, most bytes read in one scan / 11\n", rounds);
    std::printf("  21-minute loops: %8.3f ms per scan  %8.0f bytes read per bank (loop file %lld bytes)\n", longMs,
        longPerBank, static_cast<long long>(QFile(VolumeLayout::loopPath(longRoot + QStringLiteral("/BANK0"))).size()));
    std::printf("  1-second loops:  %8.3f ms per scan  %8.0f bytes read per bank (loop file %lld bytes)\n", shortMs,
        shortPerBank,
        static_cast<long long>(QFile(VolumeLayout::loopPath(shortRoot + QStringLiteral("/BANK0"))).size()));
    std::printf("  time ratio long/short: %.3f (goal <= 1.2)\n", ratio);
    const bool bytesOk = longPerBank <= 64 * 1024 && shortPerBank <= 64 * 1024;
    std::printf(
        "  bytes per bank <= 64 KiB: %s; ratio <= 1.2: %s\n", bytesOk ? "yes" : "NO", ratio <= 1.2 ? "yes" : "NO");
    return bytesOk && ratio <= 1.2 ? 0 : 2;
}
