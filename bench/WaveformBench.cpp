// The loop overview: how long the peaks of a 21-minute loop (the longest the pedal holds,
// 222 MB) take to compute against `cat` of the same file to /dev/null, and how long the widget
// takes to paint them at a few widths (goal: under 16 ms, one frame at 60 Hz).
//
//   bench_waveform [ROUNDS] [FOLDER]
//
// Times are with a warm page cache (the file has just been written and is read once before
// timing), so they compare the work on the data, not the disk. Run from a release build; it
// sets QT_QPA_PLATFORM=offscreen unless told otherwise.

#include "audio/WaveformPeaks.h"
#include "ui/WaveformView.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <sndfile.h>
#include <time.h>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr qint64 kFrames = 21LL * 60 * kRate;

// A loop in the pedal's format with something to see: a swelling tone over a soft noise floor.
bool writeLoop(const QString& path)
{
    SF_INFO info {};
    info.samplerate = kRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_32;
    SNDFILE* f = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!f)
        return false;
    std::vector<int> block(1 << 18);
    quint32 noise = 12345;
    for (qint64 done = 0; done < kFrames;) {
        const qint64 n = std::min<qint64>(static_cast<qint64>(block.size()), kFrames - done);
        for (qint64 i = 0; i < n; ++i) {
            const double t = static_cast<double>(done + i) / kRate;
            noise = noise * 1664525u + 1013904223u;
            const double swell = 0.5 + 0.45 * std::sin(2 * std::numbers::pi * t / 17.0);
            const double v = swell * std::sin(2 * std::numbers::pi * 220.0 * t)
                + 0.02 * (static_cast<double>(noise) / 4294967296.0 - 0.5);
            block[static_cast<size_t>(i)] = static_cast<int>(std::clamp(v, -1.0, 1.0) * 2147483647.0);
        }
        if (sf_writef_int(f, block.data(), n) != n) {
            sf_close(f);
            return false;
        }
        done += n;
    }
    return sf_close(f) == 0;
}

// CPU time of this thread, in ms: what the work costs, whatever else runs on the machine.
double threadCpuMs()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

double catMs(const QString& path)
{
    QProcess cat;
    cat.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer t;
    t.start();
    cat.start(QStringLiteral("cat"), { path });
    cat.waitForFinished(-1);
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    QTemporaryDir scratch(argc > 2 ? QString::fromLocal8Bit(argv[2]) + QStringLiteral("/waveform-XXXXXX")
                                   : QDir::tempPath() + QStringLiteral("/waveform-XXXXXX"));
    if (!scratch.isValid()) {
        std::fprintf(stderr, "no scratch folder\n");
        return 1;
    }
    const QString path = scratch.filePath(QStringLiteral("LOOPER.WAV"));
    std::printf("writing a 21-minute loop ...\n");
    if (!writeLoop(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return 1;
    }
    std::printf("loop: %lld frames, %.1f MB\n", static_cast<long long>(kFrames), QFile(path).size() / 1e6);

    catMs(path); // warm the page cache
    std::vector<double> cats;
    std::vector<double> peaks;
    std::vector<double> peaksCpu;
    std::shared_ptr<const WaveformSummary> summary;
    for (int r = 0; r < rounds; ++r) {
        cats.push_back(catMs(path));
        QElapsedTimer t;
        t.start();
        const double cpu = threadCpuMs();
        const WaveformPeaks::Result result = WaveformPeaks::compute(path);
        peaks.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        peaksCpu.push_back(threadCpuMs() - cpu);
        if (!result.summary) {
            std::fprintf(stderr, "peaks failed: %s\n", qPrintable(result.error));
            return 1;
        }
        summary = result.summary;
    }
    const double catMedian = median(cats);
    const double peaksMedian = median(peaks);
    std::printf("cat to /dev/null: median %.1f ms of %d\n", catMedian, rounds);
    std::printf("peaks (%d buckets): median %.1f ms = %.2fx cat (CPU %.1f ms)\n", WaveformPeaks::kBuckets, peaksMedian,
        peaksMedian / catMedian, median(peaksCpu));

    // Painting: the first paint after a resize derives the columns and draws them once; every
    // later paint (the playhead moving) only copies.
    std::printf("%-7s %-32s %-26s\n", "width", "resize+paint (ms, wall; CPU)", "playhead paint (ms, wall)");
    for (const int width : { 400, 800, 1400, 2560 }) {
        WaveformView view;
        view.resize(width, 76);
        view.show(); // resize events are delivered as on screen
        view.showSummary(summary);
        QImage target(view.size(), QImage::Format_ARGB32_Premultiplied);
        std::vector<double> firsts;
        std::vector<double> firstsCpu;
        std::vector<double> moves;
        double worst = 0.0;
        for (int r = 0; r < rounds; ++r) {
            // A width change forces the overview to be derived again.
            view.resize(width + 1 - (r % 2), 76);
            QElapsedTimer t;
            t.start();
            const double cpu = threadCpuMs();
            view.resize(width, 76);
            view.render(&target);
            firsts.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
            firstsCpu.push_back(threadCpuMs() - cpu);
            for (int step = 0; step < 100; ++step) {
                view.setPlayhead(step / 100.0);
                QElapsedTimer m;
                m.start();
                view.render(&target);
                const double ms = static_cast<double>(m.nsecsElapsed()) / 1e6;
                moves.push_back(ms);
                worst = std::max(worst, ms);
            }
        }
        std::printf("%-7d median %6.2f max %6.2f cpu %5.2f  median %6.3f max %6.3f\n", width, median(firsts),
            *std::max_element(firsts.begin(), firsts.end()), median(firstsCpu), median(moves), worst);
    }
    return 0;
}
