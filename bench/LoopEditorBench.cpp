// The loop editor opening a 10-minute file (stereo, 44.1 kHz, 16-bit WAV, 106 MB): the time
// from the editor being made to its overview drawn (goal: under 1 s), the time until the tempo
// is known, and the main thread's longest stall meanwhile (a 5 ms timer's worst lateness: the
// window must never freeze while the file is read).
//
//   bench_loopeditor [ROUNDS] [FOLDER]
//
// Warm page cache (the file is written and read once before timing). Run from a release build;
// it sets QT_QPA_PLATFORM=offscreen unless told otherwise.

#include "app/LoopEditor.h"
#include "audio/LoopShape.h"
#include "platform/NullAudioOutput.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <sndfile.h>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr qint64 kFrames = 10LL * 60 * kRate;

// Drums of a sort at 120 BPM over a pad: a beat to hear and a shape to draw.
bool writeSource(const QString& path)
{
    SF_INFO info {};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!f)
        return false;
    std::vector<short> block(1 << 18);
    const qint64 beat = kRate / 2;
    for (qint64 done = 0; done < kFrames;) {
        const qint64 n = std::min<qint64>(static_cast<qint64>(block.size() / 2), kFrames - done);
        for (qint64 i = 0; i < n; ++i) {
            const qint64 frame = done + i;
            const double t = static_cast<double>(frame) / kRate;
            const double sinceBeat = static_cast<double>(frame % beat) / kRate;
            const double kick
                = sinceBeat < 0.05 ? std::sin(2 * std::numbers::pi * 60.0 * sinceBeat) * (1 - sinceBeat / 0.05) : 0.0;
            const double pad = 0.2 * std::sin(2 * std::numbers::pi * 220.0 * t);
            const auto v = static_cast<short>(std::clamp(0.6 * kick + pad, -1.0, 1.0) * 32767);
            block[static_cast<size_t>(2 * i)] = v;
            block[static_cast<size_t>(2 * i + 1)] = v;
        }
        if (sf_writef_short(f, block.data(), n) != n) {
            sf_close(f);
            return false;
        }
        done += n;
    }
    return sf_close(f) == 0;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    QTemporaryDir scratch(argc > 2 ? QDir(QString::fromLocal8Bit(argv[2])).filePath(QStringLiteral("editor-XXXXXX"))
                                   : QDir::temp().filePath(QStringLiteral("editor-XXXXXX")));
    const QString path = scratch.filePath(QStringLiteral("ten-minutes.wav"));
    if (!scratch.isValid() || !writeSource(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return 1;
    }
    {
        QFile warm(path);
        if (warm.open(QIODevice::ReadOnly))
            while (!warm.read(1 << 20).isEmpty()) { }
    }

    std::vector<double> overview, tempo, stall;
    double bpm = 0.0;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer clock;
        clock.start();
        std::optional<LoopShape::Selection> selection = LoopShape::Selection::open(path);
        if (!selection)
            return 1;
        LoopEditor editor(path, std::move(*selection), QStringLiteral("BANK1"), NullAudioOutput::factory(),
            [](const QString&, const AudioConverter::Shape&) { return false; });
        editor.show();
        double shown = -1.0, heard = -1.0, worst = 0.0;
        QObject::connect(
            &editor, &LoopEditor::overviewReady, [&] { shown = static_cast<double>(clock.nsecsElapsed()) / 1e6; });
        QEventLoop loop;
        QObject::connect(&editor, &LoopEditor::tempoReady, [&] {
            heard = static_cast<double>(clock.nsecsElapsed()) / 1e6;
            loop.quit();
        });
        // The main thread's pulse: a 5 ms timer, and how late each tick comes.
        QTimer pulse;
        pulse.setTimerType(Qt::PreciseTimer);
        pulse.setInterval(5);
        QElapsedTimer since;
        since.start();
        QObject::connect(&pulse, &QTimer::timeout, [&] {
            worst = std::max(worst, static_cast<double>(since.nsecsElapsed()) / 1e6 - 5.0);
            since.restart();
        });
        pulse.start();
        loop.exec();
        overview.push_back(shown);
        tempo.push_back(heard);
        stall.push_back(worst);
        bpm = editor.tempo().value_or(0.0);
        std::printf("round %d: overview %.0f ms, tempo %.0f ms, longest stall %.1f ms\n", r + 1, shown, heard, worst);
    }
    std::printf("10-minute stereo WAV: overview shown after %.0f ms (median of %d; goal < 1000), tempo %.1f BPM after "
                "%.0f ms, main thread's longest stall %.1f ms\n",
        median(overview), rounds, bpm, median(tempo), median(stall));
    return 0;
}
