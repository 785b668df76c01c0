// Loop playback through the real output: how long from a double-click on a bank row until the
// first samples reach the audio sink, and how much CPU the process uses while a loop plays.
// Needs an audio server (scripts/start-pulse.sh starts a silent one).
//
//   bench_playback [--drop-caches] [trials=30] [playSeconds=10] [pulse|qt|system]
//
// With --drop-caches (root only) it also times double-clicks on a cold page cache: that empties
// the whole machine's cache, which slows everything else running there, so only when asked.

#include "audio/Transport.h"
#include "platform/Logging.h"
#include "platform/NotificationCenter.h"
#include "platform/ScriptedDialogs.h"
#include "platform/media/PcmAudioOutput.h"
#include "platform/media/PulseConnection.h"
#include "platform/media/PulsePcmSink.h"
#include "platform/media/QtPcmSink.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <sndfile.h>
#include <sys/resource.h>
#include <vector>

namespace {

struct SilentView : TransportView {
    int tag = 100;
    double slider = 0;
    double volume = 50;
    bool on = true;
    int pauseButtonTag() const override { return tag; }
    void setPauseButtonTag(int t) override { tag = t; }
    void setPauseButtonImage(const QString&) override { }
    double sliderValue() const override { return slider; }
    void setSliderValue(double v) override { slider = v; }
    void setSliderRange(double, double) override { }
    void setLabelText(const QString&) override { }
    double sliderVolumeValue() const override { return volume; }
    void setSliderVolumeValue(double v) override { volume = v; }
    bool volumeButtonOn() const override { return on; }
    void setVolumeButtonOn(bool v) override { on = v; }
    void setVolumeButtonImage(const QString&) override { }
};

// The pedal's format: 32-bit signed PCM, mono, 44.1 kHz.
bool writeLoop(const QString& path, double seconds)
{
    // For writing, libsndfile takes rate, channels and format from the caller; the rest starts
    // zeroed.
    SF_INFO info {};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_32;
    SNDFILE* f = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!f)
        return false;
    std::vector<int> block(44100);
    // Fractions of a frame are cut off. A 15 s loop is 661500 frames, written as fifteen blocks of
    // one second.
    const auto total = static_cast<sf_count_t>(seconds * 44100);
    for (sf_count_t done = 0; done < total;) {
        const auto n = std::min<sf_count_t>(static_cast<sf_count_t>(block.size()), total - done);
        // The phase comes from done + i, not i alone, so the tone runs on across block borders.
        // Half of full scale peaks at 1073741823, well within an int.
        for (sf_count_t i = 0; i < n; ++i)
            block[static_cast<size_t>(i)] = static_cast<int>(0.5 * 2147483647.0
                * std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(done + i) / 44100.0));
        sf_writef_int(f, block.data(), n);
        done += n;
    }
    sf_close(f);
    return true;
}

// The sync comes first because the kernel discards clean pages only; unwritten ones would stay
// cached. Returns false when the control file cannot be opened or written, as happens without
// root.
bool dropPageCache()
{
    ::sync();
    std::ofstream drop("/proc/sys/vm/drop_caches");
    if (!drop)
        return false;
    drop << "1\n";
    // Flushing here makes a refused write show in the result instead of being lost in the
    // destructor.
    return static_cast<bool>(drop.flush());
}

// User plus system time of all threads since the process began, so only the difference between two
// calls is of use.
double cpuSeconds()
{
    rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec)
        + static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Waits by running an event loop, so timers and queued signals are still delivered; a plain sleep
// would hold them up.
void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Stats {
    double min, median, p90, max;
};
// Sorts its own copy, leaving the caller's order alone. The vector must not be empty: front() and
// size() - 1 need at least one value.
Stats stats(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    // Picks the nearest rank without interpolating. With 30 values the median is index 15 (14.5
    // rounded up) and p90 is index 26 (26.1 rounded down).
    const auto at
        = [&](double q) { return v[static_cast<size_t>(std::lround(q * static_cast<double>(v.size() - 1)))]; };
    return { v.front(), at(0.5), at(0.9), v.back() };
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    quietTraceUnlessAsked(); // the trace would drown the figures
    QStringList args = QCoreApplication::arguments().mid(1);
    // Taking the flag out wherever it stands keeps the positions of the other arguments: "5
    // --drop-caches 20" still means 5 trials and 20 seconds.
    const bool dropCaches = args.removeAll(QStringLiteral("--drop-caches")) > 0;
    // Text that is not a number converts to 0 and so becomes 1, not the default of 30. To name a
    // sink, both numbers must be given first.
    const int trials = args.size() > 0 ? std::max(1, args[0].toInt()) : 30;
    const int playSeconds = args.size() > 1 ? std::max(1, args[1].toInt()) : 10;
    // Which sink carries the sound: "pulse", "qt", or the one the application picks.
    const QString sinkChoice = args.size() > 2 ? args[2] : QStringLiteral("system");

    if (!PcmAudioOutput::outputDeviceAvailable()) {
        std::fprintf(stderr, "no audio server reachable; run scripts/start-pulse.sh first\n");
        return 2;
    }

    // Declared before the Transport, so the folder is removed only after the Transport is gone.
    QTemporaryDir dir;
    QStringList urls;
    for (int bank = 0; bank < 2; ++bank) {
        const QString folder = dir.filePath(QStringLiteral("BRUMO/BANK%1").arg(bank));
        QDir().mkpath(folder);
        const QString path = folder + QStringLiteral("/LOOPER.WAV");
        // Five spare seconds let the loop outlast the half second of settling plus the CPU window:
        // 15 s of sound for 10.5 s of use.
        if (!writeLoop(path, playSeconds + 5.0)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        urls.append(QString::fromUtf8(QUrl::fromLocalFile(path).toEncoded()));
    }

    SilentView view;
    ScriptedDialogs dialogs;
    NotificationCenter center;
    int clicked = 0;
    QElapsedTimer clock;
    qint64 clickedAt = 0;
    qint64 firstBufferAt = -1;

    PcmSinkFactory sinks;
    // Any word other than "qt" or "pulse" selects the system's sinks.
    if (sinkChoice == QLatin1String("qt")) {
        sinks = QtPcmSink::factory();
    } else if (sinkChoice == QLatin1String("pulse")) {
        QString why;
        auto connector = std::make_shared<PulseConnector>();
        // Connecting before the first trial makes a missing server end the run with code 2.
        if (!connector->connect(&why)) {
            std::fprintf(stderr, "no PulseAudio server: %s\n", qPrintable(why));
            return 2;
        }
        sinks = PulsePcmSink::factory(connector);
    } else {
        sinks = PcmAudioOutput::systemSinks();
    }
    std::printf("sink: %s\n", qPrintable(sinkChoice));
    const AudioOutputFactory realOutputs = [&]() { return std::make_unique<PcmAudioOutput>(sinks); };
    AudioOutputFactory timedOutputs = [&]() -> std::unique_ptr<AudioOutput> {
        auto out = realOutputs();
        // The downcast holds because realOutputs builds nothing but PcmAudioOutput.
        QObject::connect(static_cast<PcmAudioOutput*>(out.get()), &PcmAudioOutput::firstBufferHandedOver,
            [&] { firstBufferAt = clock.nsecsElapsed(); });
        return out;
    };
    Transport::Banks banks;
    banks.loopUrlForRow = [&](int row) -> std::optional<QString> {
        return row >= 0 && row < urls.size() ? std::optional<QString>(urls[row]) : std::nullopt;
    };
    banks.selectedRow = [&] { return clicked; };
    banks.clickedRow = [&] { return clicked; };
    // What the callbacks capture by reference is declared above, so it outlives the Transport.
    Transport transport(view, banks, dialogs, center, timedOutputs);
    QObject::connect(&center, &NotificationCenter::audioPlayProgress,
        [&](const QString& object) { transport.audioPlayProgress(object); });
    clock.start();

    // Each double-click alternates the bank, so every trial loads a new file into a new output.
    const auto trial = [&](bool coldCache) -> double {
        clicked = 1 - clicked;
        if (coldCache)
            dropPageCache();
        // Reset before the click, since the signal could already arrive inside doubleClick();
        // resetting later would wipe it out. The cache is dropped earlier still, to keep that time
        // out of the figure.
        firstBufferAt = -1;
        clickedAt = clock.nsecsElapsed();
        transport.doubleClick();
        QElapsedTimer limit;
        limit.start();
        // Events are pumped while waiting, and the wait is given up after five seconds without a
        // buffer.
        while (firstBufferAt < 0 && limit.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        const double ms = firstBufferAt < 0 ? NAN : static_cast<double>(firstBufferAt - clickedAt) / 1e6;
        // Lets the loop play on briefly before the next click, outside the measured time.
        spin(150);
        return ms;
    };

    std::printf("double-click to first buffer handed to the sink (%d trials, loop on disk)\n", trials);
    // Kept apart from the warm figures, as it may carry one-time set-up costs.
    const double first = trial(false);
    std::printf("  first loop of the process: %.2f ms\n", first);
    std::vector<double> warm;
    warm.reserve(static_cast<size_t>(trials));
    for (int i = 0; i < trials; ++i)
        warm.push_back(trial(false));
    const Stats w = stats(warm);
    std::printf("  page cache warm: min %.2f  median %.2f  p90 %.2f  max %.2f ms\n", w.min, w.median, w.p90, w.max);
    if (!dropCaches) {
        std::printf("  page cache dropped: not measured (--drop-caches to measure it)\n");
    } else if (dropPageCache()) {
        // The drop in the condition above doubles as a test for permission. At most ten cold
        // trials follow, however many were asked for.
        std::vector<double> cold;
        for (int i = 0; i < std::min(trials, 10); ++i)
            cold.push_back(trial(true));
        const Stats c = stats(cold);
        std::printf(
            "  page cache dropped: min %.2f  median %.2f  p90 %.2f  max %.2f ms\n", c.min, c.median, c.p90, c.max);
    } else {
        std::printf("  page cache dropped: not measured (needs root)\n");
    }
    transport.playStop();
    spin(300);

    // CPU while one loop plays, the whole process (decoder thread and audio client included).
    clicked = 1;
    transport.doubleClick();
    // Keeps the cost of loading and starting out of the CPU window.
    spin(500);
    const double cpu0 = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    spin(playSeconds * 1000);
    const double cpu = cpuSeconds() - cpu0;
    const double secs = static_cast<double>(wall.nsecsElapsed()) / 1e9;
    // The player may be null, so that is tested first. A loop that stopped early would lower the
    // percentage, hence the remark in the output.
    const bool stillPlaying = transport.loopPlayer() && transport.loopPlayer()->state() == LoopPlayer::Playing;
    std::printf("CPU while playing: %.3f s over %.2f s = %.2f%% of one core%s\n", cpu, secs, 100.0 * cpu / secs,
        stillPlaying ? "" : " (the loop was not playing throughout!)");
    transport.playStop();
    spin(200);
    return 0;
}
