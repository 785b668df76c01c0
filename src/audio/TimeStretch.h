#pragma once

#include <QtGlobal>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace RubberBand {
class RubberBandStretcher;
}

// One stage of the streaming conversion: changes the duration of mono audio by a ratio and keeps
// its pitch, through Rubber Band. It runs in Rubber Band's real-time mode, so it needs no study
// pass and its memory stays flat however long the input is: blocks go in, blocks come out.
//
// Rubber Band's real-time mode starts late (its start delay) and wants silence before the first
// true frame (its preferred start pad): both are taken care of here, so the first frame out is
// the stretched first frame in, and the output is exactly outputFrames(in, ratio) long, padded
// with silence when the engine's tail comes up a few frames short. A loop then keeps the length
// its bars call for.
class TimeStretch {
public:
    // Finer: Rubber Band's R3 engine (the better sound); Faster: R2.
    enum class Engine { Finer, Faster };

    // Receives each block of output; false stops the work (process() answers false).
    using Sink = std::function<bool(const float* samples, size_t count)>;

    // `timeRatio`: output duration / input duration (a loop at 100 BPM played at 120 BPM:
    // 100/120). `maxBlock`: the most frames one process() call is given.
    TimeStretch(int sampleRate, double timeRatio, Engine engine, size_t maxBlock);
    ~TimeStretch();
    TimeStretch(const TimeStretch&) = delete;
    TimeStretch& operator=(const TimeStretch&) = delete;

    // Stretches `count` frames; with `last`, these end the input (count may be 0) and the rest
    // of the output, up to the exact length, goes to the sink.
    bool process(const float* mono, size_t count, bool last, const Sink& sink);

    static qint64 outputFrames(qint64 inputFrames, double timeRatio);

private:
    bool drain(const Sink& sink);
    bool deliver(const float* samples, size_t count, const Sink& sink);

    std::unique_ptr<RubberBand::RubberBandStretcher> m_stretcher;
    double m_ratio = 1.0;
    size_t m_maxBlock = 0;
    qint64 m_inputFrames = 0;
    qint64 m_emitted = 0;
    qint64 m_toDrop = 0; // the start delay, still to be dropped from the output
    std::vector<float> m_out;
};
