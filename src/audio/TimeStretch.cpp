#include "TimeStretch.h"

#include <algorithm>
#include <cmath>
#include <rubberband/RubberBandStretcher.h>

using RubberBand::RubberBandStretcher;

namespace {

// Frames handed to the engine per call, in both passes, whatever the caller's blocks. R3 places
// transients by what each call gives it: in blocks of 16384 the beats of a stretched click track
// came out up to 2 ms off the grid, in blocks of 1024 (what the rubberband tool uses) within
// 0.8 ms.
constexpr size_t kFeedFrames = 1024;

} // namespace

TimeStretch::TimeStretch(int sampleRate, double timeRatio, Engine engine, qint64 inputFrames, size_t maxBlock)
    : m_maxBlock(kFeedFrames)
    , m_out(std::max<size_t>(maxBlock, kFeedFrames))
{
    RubberBandStretcher::Options options = RubberBandStretcher::OptionProcessOffline
        | (engine == Engine::Finer ? RubberBandStretcher::OptionEngineFiner : RubberBandStretcher::OptionEngineFaster)
        // The conversion already runs on a thread of its own beside the decoder.
        | RubberBandStretcher::OptionThreadingNever;
    m_stretcher = std::make_unique<RubberBandStretcher>(static_cast<size_t>(sampleRate), 1, options, timeRatio, 1.0);
    m_stretcher->setMaxProcessSize(m_maxBlock);
    m_stretcher->setExpectedInputDuration(static_cast<size_t>(std::max<qint64>(inputFrames, 0)));
    m_expectedOutput = outputFrames(inputFrames, timeRatio);
}

void TimeStretch::study(const float* mono, size_t count, bool last)
{
    if (!mono || count == 0) {
        if (last) {
            const float silence = 0.0f;
            const float* p = &silence;
            m_stretcher->study(&p, 0, true);
        }
        return;
    }
    for (size_t done = 0; done < count;) {
        const size_t n = std::min(m_maxBlock, count - done);
        const float* p = mono + done;
        done += n;
        m_stretcher->study(&p, n, last && done == count);
    }
}

TimeStretch::~TimeStretch() = default;

qint64 TimeStretch::outputFrames(qint64 inputFrames, double timeRatio)
{
    return std::llround(static_cast<double>(inputFrames) * timeRatio);
}

bool TimeStretch::deliver(const float* samples, size_t count, const Sink& sink)
{
    // Never more than the exact length.
    const qint64 room = m_expectedOutput - m_emitted;
    count = static_cast<size_t>(std::clamp<qint64>(room, 0, static_cast<qint64>(count)));
    if (count == 0)
        return true;
    m_emitted += static_cast<qint64>(count);
    return sink(samples, count);
}

bool TimeStretch::drain(const Sink& sink)
{
    for (;;) {
        const int available = m_stretcher->available();
        if (available <= 0)
            return true;
        float* out = m_out.data();
        const size_t got = m_stretcher->retrieve(&out, std::min(m_out.size(), static_cast<size_t>(available)));
        if (got == 0)
            return true;
        if (!deliver(m_out.data(), got, sink))
            return false;
    }
}

bool TimeStretch::process(const float* mono, size_t count, bool last, const Sink& sink)
{
    if (count == 0 && !last)
        return true;
    size_t done = 0;
    do {
        const size_t n = std::min(m_maxBlock, count - done);
        const bool final = last && done + n == count;
        const float* p = mono ? mono + done : nullptr;
        if (p) {
            m_stretcher->process(&p, n, final);
        } else {
            // The end of the input with nothing more to give: one empty block says so.
            const float silence = 0.0f;
            const float* s = &silence;
            m_stretcher->process(&s, 0, true);
        }
        done += n;
        if (!drain(sink))
            return false;
    } while (done < count);
    if (!last)
        return true;
    // The engine's tail, then silence to the exact length when it comes up short.
    if (!drain(sink))
        return false;
    const qint64 missing = m_expectedOutput - m_emitted;
    if (missing > 0) {
        std::fill(m_out.begin(), m_out.end(), 0.0f);
        for (qint64 left = missing; left > 0;) {
            const auto n = static_cast<size_t>(std::min<qint64>(left, static_cast<qint64>(m_out.size())));
            m_emitted += static_cast<qint64>(n);
            if (!sink(m_out.data(), n))
                return false;
            left -= static_cast<qint64>(n);
        }
    }
    return true;
}
