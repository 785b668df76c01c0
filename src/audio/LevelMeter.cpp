/*
 * Measures a mono stream fed in pieces: the sample peak on the caller's thread, loudness and true
 * peak through libebur128 on a second one, and tempo through TempoEstimate. add() copies samples
 * into blocks from a ring; the loudness thread feeds them to libebur128 and returns the blocks.
 * finish() joins that thread before it reads the results, so the state is not used from two sides.
 * A meter serves one pass: after finish(), add() does nothing.
 */
#include "LevelMeter.h"

#include "platform/BlockRing.h"

#include <algorithm>
#include <cmath>
#include <ebur128.h>
#include <thread>
#include <vector>

namespace {

// Samples per block handed to the loudness thread.
constexpr size_t kRingBlock = 65536;

// 1.0 gives 0 dB and 0.5 about -6.02 dB; silence gives minus infinity.
double toDb(double linear)
{
    return linear > 0.0 ? 20.0 * std::log10(linear) : -std::numeric_limits<double>::infinity();
}

struct EburDeleter {
    // ebur128_destroy() takes the pointer's address and nulls it, here only the local copy.
    void operator()(ebur128_state* s) const { ebur128_destroy(&s); }
};

} // namespace

struct LevelMeter::Impl {
    int sampleRate = 0;
    Wanted wanted;
    qint64 fed = 0;
    float peak = 0.0f;
    std::unique_ptr<ebur128_state, EburDeleter> ebur;
    std::unique_ptr<TempoEstimate> tempo;
    // Blocks on their way to the loudness thread.
    std::unique_ptr<BlockRing<float>> ring;
    std::thread loudness;
    bool finished = false;

    void stopLoudness()
    {
        if (!loudness.joinable())
            return;
        // The thread leaves its loop only when takeFull() returns no block, so the ring is ended
        // before the join.
        ring->finish(false);
        loudness.join();
    }
};

LevelMeter::LevelMeter(int sampleRate, Wanted wanted, qint64 expectedFrames)
    : d(std::make_unique<Impl>())
{
    d->sampleRate = sampleRate;
    d->wanted = wanted;
    if (sampleRate <= 0)
        return;
    if (wanted.loudness || wanted.truePeak) {
        const int mode
            = static_cast<int>(EBUR128_MODE_I) | (wanted.truePeak ? static_cast<int>(EBUR128_MODE_TRUE_PEAK) : 0);
        d->ebur.reset(ebur128_init(1, static_cast<unsigned long>(sampleRate), mode));
        if (d->ebur) {
            d->ring = std::make_unique<BlockRing<float>>(4, kRingBlock);
            // Captures the Impl, whose heap address stays fixed, and not the meter itself.
            d->loudness = std::thread([impl = d.get()] {
                while (std::optional<BlockRing<float>::Block> block = impl->ring->takeFull()) {
                    ebur128_add_frames_float(impl->ebur.get(), block->samples.data(), block->count);
                    impl->ring->putFree(std::move(*block));
                }
            });
        }
    }
    if (wanted.tempo)
        d->tempo = std::make_unique<TempoEstimate>(sampleRate, expectedFrames);
}

LevelMeter::~LevelMeter()
{
    // Still joinable only when finish() was not called; destroying a joinable std::thread would
    // terminate the program.
    if (d->loudness.joinable()) {
        d->ring->stop();
        d->ring->finish(false);
        d->loudness.join();
    }
}

bool LevelMeter::isValid() const
{
    // A missing libebur128 state is a failure only when loudness or true peak was asked for.
    return d->sampleRate > 0 && (d->ebur || !(d->wanted.loudness || d->wanted.truePeak));
}

void LevelMeter::add(const float* mono, size_t count)
{
    if (d->finished || !isValid())
        return;
    float peak = d->peak;
    for (size_t i = 0; i < count; ++i)
        peak = std::max(peak, std::fabs(mono[i]));
    // NaN from a damaged source counts as silence, as the conversion treats it.
    d->peak = peak == peak ? peak : d->peak;

    if (d->tempo)
        d->tempo->add(mono, count);
    d->fed += static_cast<qint64>(count);

    if (!d->ebur)
        return;
    while (count > 0) {
        std::optional<BlockRing<float>::Block> block = d->ring->takeFree();
        if (!block)
            return;
        // With blocks of 65536 samples, 150000 samples go out as 65536, 65536 and 18928.
        const size_t n = std::min(count, block->samples.size());
        std::copy(mono, mono + n, block->samples.begin());
        block->count = n;
        d->ring->putFull(std::move(*block));
        mono += n;
        count -= n;
    }
}

LoopLevels LevelMeter::finish()
{
    LoopLevels levels;
    if (d->finished)
        return levels;
    d->finished = true;
    d->stopLoudness();
    levels.frames = d->fed;
    levels.peakDbfs = toDb(static_cast<double>(d->peak));
    if (d->ebur) {
        double lufs = -HUGE_VAL;
        // The level is stored only on success and when it is a number; otherwise the field keeps
        // its default.
        if (d->wanted.loudness && ebur128_loudness_global(d->ebur.get(), &lufs) == EBUR128_SUCCESS && !std::isnan(lufs))
            levels.loudnessLufs = lufs;
        double truePeak = 0.0;
        if (d->wanted.truePeak && ebur128_true_peak(d->ebur.get(), 0, &truePeak) == EBUR128_SUCCESS)
            levels.truePeakDbtp = toDb(std::isnan(truePeak) ? 0.0 : truePeak);
    }
    levels.sampleRate = d->sampleRate;
    if (d->tempo) {
        if (const std::optional<LoopTempo::Tempo> tempo = d->tempo->finish()) {
            levels.bpm = tempo->bpm;
            levels.bars = tempo->bars;
        }
    }
    return levels;
}
